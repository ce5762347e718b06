/*
 * Parses "meta.json" by declaring each record's members to a JsonRecordReader. Nested readers
 * handle settings, the sort field, the segment list, the deletes and the schema. parse_meta_json
 * adds a UTF-8 check and wraps failures as DataCorrupted. load_metas reads the file, parses it,
 * and only then registers the segments in the inventory.
 */
#include "quorlin/index/meta_json_reader.h"

#include <array>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/utf8.h"
#include "quorlin/schema/schema_json_reader.h"

namespace quorlin {
namespace {

// Array position is the enum mapping: index 0 means None or Asc, index 1 means Lz4 or Desc. The
// order must match the conversions in read_compressor and read_order.
constexpr std::array<std::string_view, 2> kCompressorNames = {"none", "lz4"};
constexpr std::array<std::string_view, 2> kOrderNames = {"Asc", "Desc"};

// Reads `value` as the record `name`, whose members `describe` adds to the
// reader, each filling a member of `out`. Every record of the file is read
// straight from its text, so surplus array values are reported as the text
// that follows the record.
template <class T, class Describe>
JsonResult<T> read_record(const JsonValue& value, std::string_view name, Describe describe) {
  // Value-initialized, so members absent from the file keep their defaults (defaulted and optional
  // keys).
  T out{};
  // The "struct " prefix is how the record is named in error messages, as in "struct
  // IndexSettings".
  JsonRecordReader reader("struct " + std::string(name));
  reader.surplus(JsonSurplus::TrailingCharacters);
  describe(reader, out);
  JsonStatus status = reader.read(value);
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

// The "zstd" prefix is tested before the variant lookup so that such values get their own message
// instead of the unknown-variant one. For example, "lz4" gives index 1, hence Lz4; "gzip" gives an
// unknown-variant error listing "none" and "lz4".
JsonResult<Compressor> read_compressor(const JsonValue& value) {
  JsonResult<std::string> text = read_json_string(value);
  if (!text) return std::unexpected(std::move(text).error());
  if (text->starts_with("zstd")) {
    return std::unexpected(
        json_custom("unsupported variant `zstd`, please enable Quorlin's `zstd-compression` feature", value.end()));
  }
  const std::optional<size_t> index = json_variant_index(*text, kCompressorNames);
  if (!index) return std::unexpected(json_unknown_variant(*text, kCompressorNames, value.end()));
  return *index == 0 ? Compressor::None : Compressor::Lz4;
}

// Accepts a string such as "Desc", or the single-member object form {"Desc": null}.
JsonResult<Order> read_order(const JsonValue& value) {
  JsonResult<size_t> index = read_json_variant(value, kOrderNames);
  if (!index) return std::unexpected(std::move(index).error());
  // The object form carries null only; the shared variant reader also takes
  // an empty object, which an order does not.
  if (value.is_object() && !value.members()[0].value.is_null()) {
    return std::unexpected(json_invalid_type(value.members()[0].value, "unit"));
  }
  return *index == 0 ? Order::Asc : Order::Desc;
}

// Both members are required. The order may take either of read_order's forms.
JsonResult<IndexSortByField> read_sort_by_field(const JsonValue& value) {
  return read_record<IndexSortByField>(value, "IndexSortByField", [](JsonRecordReader& r, IndexSortByField& out) {
    r.required("field", json_to(out.field)).required("order", json_into(out.order, read_order));
  });
}

// sort_by_field stays none when it is absent or null. The other three members keep IndexSettings'
// defaults when absent.
JsonResult<IndexSettings> read_settings(const JsonValue& value) {
  return read_record<IndexSettings>(value, "IndexSettings", [](JsonRecordReader& r, IndexSettings& out) {
    r.optional("sort_by_field", json_into(out.sort_by_field, read_sort_by_field))
        .defaulted("docstore_compression", json_into(out.docstore_compression, read_compressor))
        .defaulted("docstore_compress_dedicated_thread", json_to(out.docstore_compress_dedicated_thread))
        .defaulted("docstore_blocksize", json_to(out.docstore_blocksize));
  });
}

// A non-string value is reported as expecting "a UUID string". A parse failure carries SegmentId's
// own message, positioned at the end of the value.
JsonResult<SegmentId> read_segment_id(const JsonValue& value) {
  JsonResult<std::string> text = read_json_string(value, "a UUID string");
  if (!text) return std::unexpected(std::move(text).error());
  std::expected<SegmentId, std::string> id = SegmentId::from_uuid_string(*text);
  if (!id) return std::unexpected(json_custom(std::move(id).error(), value.end()));
  return *id;
}

JsonResult<DeleteMeta> read_delete_meta(const JsonValue& value) {
  return read_record<DeleteMeta>(value, "DeleteMeta", [](JsonRecordReader& r, DeleteMeta& out) {
    r.required("num_deleted_docs", json_to(out.num_deleted_docs)).required("opstamp", json_to(out.opstamp));
  });
}

// Read into Stored first: SegmentId has no default constructor, and InnerSegmentMeta needs make to
// get a non-null flag of its own.
JsonResult<InnerSegmentMeta> read_segment(const JsonValue& value) {
  struct Stored {
    std::optional<SegmentId> segment_id;  // required: set once read
    uint32_t max_doc = 0;
    std::optional<DeleteMeta> deletes;
  };
  JsonResult<Stored> stored = read_record<Stored>(value, "InnerSegmentMeta", [](JsonRecordReader& r, Stored& out) {
    r.required("segment_id", json_into(out.segment_id, read_segment_id))
        .required("max_doc", json_to(out.max_doc))
        .optional("deletes", json_into(out.deletes, read_delete_meta));
  });
  if (!stored) return std::unexpected(std::move(stored).error());
  // Read from the file: the temporary store is not in use.
  return InnerSegmentMeta::make(*stored->segment_id, stored->max_doc, stored->deletes, false);
}

JsonResult<std::vector<InnerSegmentMeta>> read_segments(const JsonValue& value) {
  return read_json_vector<InnerSegmentMeta>(value, read_segment);
}

JsonResult<Schema> read_schema(const JsonValue& value) { return deserialize_schema(value); }

// segments, schema and opstamp are required. A missing index_settings gives all defaults, and a
// missing payload gives none.
JsonResult<UntrackedIndexMeta> read_index_meta(const JsonValue& value) {
  return read_record<UntrackedIndexMeta>(value, "UntrackedIndexMeta", [](JsonRecordReader& r, UntrackedIndexMeta& out) {
    r.required("segments", json_into(out.segments, read_segments))
        .defaulted("index_settings", json_into(out.index_settings, read_settings))
        .required("schema", json_into(out.schema, read_schema))
        .required("opstamp", json_to(out.opstamp))
        .optional("payload", json_to(out.payload));
  });
}


}  // namespace

JsonResult<UntrackedIndexMeta> deserialize_index_meta(std::string_view text) {
  return parse_json_as(text, read_index_meta);
}

// The UTF-8 check comes first, so the bytes can then be viewed as text.
Result<UntrackedIndexMeta> parse_meta_json(std::span<const uint8_t> bytes) {
  if (!is_valid_utf8(bytes)) {
    return std::unexpected(
        DataCorruption::in_file(std::string(kMetaFilepath), "Meta file does not contain valid utf8 file."));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  JsonResult<UntrackedIndexMeta> meta = deserialize_index_meta(text);
  if (!meta) {
    // The whole file text is appended, quoted. The message therefore grows with the file.
    std::string comment = "Meta file cannot be deserialized. " + meta.error().debug() + ". Content: ";
    append_quoted(comment, text);
    return std::unexpected(DataCorruption::in_file(std::string(kMetaFilepath), std::move(comment)));
  }
  return std::move(*meta);
}

// The inventory is touched only after a complete parse. A failed read or parse registers no
// record.
Result<IndexMeta> load_metas(const Directory& directory, const SegmentMetaInventory& inventory) {
  const std::vector<uint8_t> bytes = QUORLIN_TRY(directory.atomic_read(kMetaFilepath));
  UntrackedIndexMeta meta = QUORLIN_TRY(parse_meta_json(bytes));
  return std::move(meta).track(inventory);
}

}  // namespace quorlin
