/*
 * Writes the index metadata file. It first checks that every caller-supplied text that ends up in
 * it is valid UTF-8: field names, tokenizer names, the sort field and the payload. It then
 * serializes the settings, the segment records, the schema, the opstamp and the optional payload
 * as pretty-printed JSON, and hands the text to the directory for an atomic write. The directory
 * is synced before that write, and write_initial_meta syncs it again afterwards. Any failing step
 * returns its error at once.
 */
#include "quorlin/index/meta_json_writer.h"

#include <cstdint>
#include <span>

#include "quorlin/common/io_error.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/common/utf8.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/schema/schema_json_writer.h"

namespace quorlin {
namespace {

// The sort object appears only when a sort field is set, and the dedicated-thread flag is written
// only when it is false. Readers therefore have to supply values for absent keys.
void write_settings(JsonWriter& writer, const IndexSettings& settings) {
  writer.begin_object();
  if (settings.sort_by_field) {
    writer.key("sort_by_field").begin_object();
    writer.key("field").string(settings.sort_by_field->field);
    writer.key("order").string(order_name(settings.sort_by_field->order));
    writer.end_object();
  }
  writer.key("docstore_compression").string(compressor_name(settings.docstore_compression));
  if (!settings.docstore_compress_dedicated_thread) writer.key("docstore_compress_dedicated_thread").boolean(false);
  writer.key("docstore_blocksize").u64(settings.docstore_blocksize);
  writer.end_object();
}

void write_segment(JsonWriter& writer, const SegmentMeta& segment) {
  writer.begin_object();
  writer.key("segment_id").string(segment.id().hyphenated());
  writer.key("max_doc").u64(segment.max_doc());
  // The "deletes" key is always present; it holds null for a segment with no delete record.
  writer.key("deletes");
  if (const std::optional<DeleteMeta>& deletes = segment.deletes()) {
    writer.begin_object();
    writer.key("num_deleted_docs").u64(deletes->num_deleted_docs);
    writer.key("opstamp").u64(deletes->opstamp);
    writer.end_object();
  } else {
    writer.null();
  }
  writer.end_object();
}

// A null indexing pointer (no indexing options) and a null fast tokenizer both count as valid;
// only names that are actually present are checked.
bool tokenizers_are_utf8(const TextFieldIndexing* indexing, const FastFieldTextOptions& fast) {
  if (indexing != nullptr && !is_valid_utf8(indexing->tokenizer.name())) return false;
  const TokenizerName* fast_tokenizer = fast.tokenizer();
  return fast_tokenizer == nullptr || is_valid_utf8(fast_tokenizer->name());
}

// The texts the caller hands over (names, payload) must be UTF-8: the JSON
// writer would put U+FFFD for a stray byte, and a field whose name changed
// on disk is another field at the next open.
std::optional<std::string> text_not_utf8(const IndexMeta& meta) {
  // The scan stops at the first bad field and names it by numeric id, because its name may be the
  // bytes that are not UTF-8.
  for (const auto& [field, entry] : meta.schema.fields()) {
    bool valid = is_valid_utf8(entry.name);
    if (const TextOptions* text = entry.field_type.text_options()) {
      // Turns the optional indexing options into a pointer, null when absent, to match the JSON
      // field's accessor.
      valid = valid && tokenizers_are_utf8(text->indexing ? &*text->indexing : nullptr, text->fast);
    } else if (const JsonObjectOptions* json = entry.field_type.json_object_options()) {
      valid = valid && tokenizers_are_utf8(json->indexing_options(), json->fast);
    }
    if (!valid) return "the schema field " + std::to_string(field.field_id());
  }
  if (meta.index_settings.sort_by_field && !is_valid_utf8(meta.index_settings.sort_by_field->field)) {
    return std::string("the sort field");
  }
  if (meta.payload && !is_valid_utf8(*meta.payload)) return std::string("the payload");
  return std::nullopt;
}

}  // namespace

std::string serialize_index_meta(const IndexMeta& meta) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Pretty);
  writer.begin_object();
  writer.key("index_settings");
  write_settings(writer, meta.index_settings);
  writer.key("segments").begin_array();
  for (const SegmentMeta& segment : meta.segments) write_segment(writer, segment);
  writer.end_array();
  writer.key("schema");
  write_schema_json(writer, meta.schema);
  writer.key("opstamp").u64(meta.opstamp);
  if (meta.payload) writer.key("payload").string(*meta.payload);
  writer.end_object();
  // The trailing newline is part of the stored bytes, so tests comparing file content against this
  // function must include it.
  out.push_back('\n');
  return out;
}

AtomicWriteResult write_meta_json(const IndexMeta& meta, const Directory& directory) {
  // Checked before serializing, so a non-UTF-8 name makes this return an InvalidData error with
  // nothing written to the directory.
  if (std::optional<std::string> where = text_not_utf8(meta)) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidData, "meta.json cannot be written: " + *where + " has a name that is not UTF-8"));
  }
  const std::string text = serialize_index_meta(meta);
  // Syncing precedes the atomic replacement of meta.json; a sync failure returns early and leaves
  // the old file in place.
  QUORLIN_TRY(directory.sync_directory());
  return directory.atomic_write(kMetaFilepath, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<void> write_initial_meta(const Schema& schema, const IndexSettings& settings, const Directory& directory) {
  IndexMeta meta = IndexMeta::with_schema(schema);
  meta.index_settings = settings;
  QUORLIN_TRY(write_meta_json(meta, directory));
  // A second sync after the write; either failure is returned through QUORLIN_TRY.
  QUORLIN_TRY(directory.sync_directory());
  return {};
}

}  // namespace quorlin
