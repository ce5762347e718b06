/*
 * Opens a committed segment's component files into one shared, immutable SegmentReaderData and
 * answers per-field and per-component queries from it. open reads the components in a fixed order,
 * checks the stored alive bitset against the segment meta, intersects it with the caller's extra
 * deletes and records max_doc and the alive count. inverted_index builds a field's
 * InvertedIndexReader from three composite files and caches it behind a read-write lock. It reads
 * the dictionary type from the end of the term sub-file and the token count from the start of the
 * postings sub-file. Store readers are opened anew over the shared store body on each call.
 */
#include "quorlin/core/segment_reader.h"

#include <unordered_map>

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/debug_form.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"

namespace quorlin {

namespace detail {

// All state of one open segment, shared by every copy of a SegmentReader and filled only inside
// open.
struct SegmentReaderData {
  SegmentReaderData(SegmentId id, Schema schema_) : segment_id(id), schema(std::move(schema_)) {}

  uint32_t max_doc = 0;
  // Equals max_doc when no alive bitset is kept.
  uint32_t num_docs = 0;
  CompositeFile termdict_composite;
  CompositeFile postings_composite;
  // Left as constructed when the segment has no ".pos" file.
  CompositeFile positions_composite;
  std::shared_ptr<const ColumnarReader> fast_fields;  // never null
  FieldNormReaders fieldnorm_readers;
  SegmentId segment_id;
  std::optional<Opstamp> delete_opstamp;
  FileSlice store_file;
  // The whole component bodies, held for the reader's lifetime; ".pos" comes last and only when
  // present.
  std::vector<FileSlice> component_files;
  // None when neither the stored bitset nor the extra deletes exist.
  std::optional<AliveBitSet> alive_bitset;
  Schema schema;
  // Only grows; a reader, once inserted, lives as long as this data.
  mutable RwLock<std::unordered_map<Field, std::shared_ptr<const InvertedIndexReader>>> inverted_index_cache;
};

}  // namespace detail

namespace {

// A composite file's table failure is the I/O variant of EngineError.
Result<CompositeFile> open_composite(const FileSlice& body) {
  // CompositeFile::open reports an IoResult; wrapping its error in EngineError lets QUORLIN_TRY in
  // open forward it.
  IoResult<CompositeFile> composite = CompositeFile::open(body);
  if (!composite) return std::unexpected(EngineError(std::move(composite).error()));
  return std::move(*composite);
}

Result<FileSlice> open_component(const Segment& segment, SegmentComponent component) {
  OpenReadResult<FileSlice> slice = open_segment_component(segment, component);
  // Open-read errors, such as a missing component, are wrapped the same way.
  if (!slice) return std::unexpected(EngineError(std::move(slice).error()));
  return std::move(*slice);
}

// The stored alive bitset, checked against the meta: a ".del" of another
// length or with another deleted count would make every later doc-id check
// wrong, so it is refused like any damaged file.
Result<std::optional<AliveBitSet>> open_stored_alive_bitset(const Segment& segment) {
  const std::optional<DeleteMeta>& deletes = segment.meta().deletes();
  // No ".del" is opened when the meta has no delete record or records zero deleted documents.
  if (!deletes || deletes->num_deleted_docs == 0) return std::optional<AliveBitSet>();
  const FileSlice del_file = QUORLIN_TRY(open_component(segment, SegmentComponent::Delete));
  IoResult<SharedBytes> bytes = del_file.read_all();
  if (!bytes) return std::unexpected(EngineError(std::move(bytes).error()));
  const std::string path = segment.relative_path(SegmentComponent::Delete);
  Result<AliveBitSet> alive = AliveBitSet::open(std::move(*bytes));
  if (!alive) {
    const DataCorruption* corruption = alive.error().data_corruption();
    // Only data corruption is rewritten to name the ".del" path; other errors pass through
    // unchanged.
    if (corruption == nullptr) return std::unexpected(std::move(alive).error());
    return std::unexpected(EngineError(DataCorruption::in_file(path, corruption->comment)));
  }
  const uint32_t max_doc = segment.meta().max_doc();
  // A meta of max_doc 10 with 3 deleted needs exactly 10 bits with 7 set; a bitset of 9 bits, or
  // one with 8 set, is refused.
  if (alive->max_value() != max_doc) {
    return std::unexpected(EngineError(DataCorruption::in_file(
        path, fmt::format("alive bitset of {} documents for a segment of {}", alive->max_value(), max_doc))));
  }
  if (alive->num_alive_docs() != max_doc - deletes->num_deleted_docs) {
    return std::unexpected(EngineError(DataCorruption::in_file(
        path, fmt::format("{} documents alive where the segment meta records {} of {} deleted",
                          alive->num_alive_docs(), deletes->num_deleted_docs, max_doc))));
  }
  return std::optional<AliveBitSet>(std::move(*alive));
}

// The field name is debug-quoted, so it appears in double quotes in the message.
EngineError missing_sub_file(const FieldEntry& entry, std::string_view what) {
  return EngineError(DataCorruption::comment_only(fmt::format(
      "Failed to open field {}'s {} in the composite file. Has the schema been modified?",
      debug_quoted(entry.name), what)));
}

// Used when a sub-file is too short to hold its fixed header or trailer.
EngineError unexpected_eof() {
  return EngineError(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

// The only dictionary type accepted in the term sub-file's trailing u32.
constexpr uint32_t kFstDictionaryType = 1;

}  // namespace

std::optional<IndexRecordOption> field_record_option(const FieldEntry& entry) {
  const FieldType& type = entry.field_type;
  switch (type.kind()) {
    case FieldTypeKind::Str:
    case FieldTypeKind::JsonObject: {
      // Str and JsonObject fields have postings only when they carry indexing options.
      const TextFieldIndexing* indexing = type.indexing_options();
      if (indexing == nullptr) return std::nullopt;
      return indexing->record;
    }
    case FieldTypeKind::Facet:
      return IndexRecordOption::Basic;
    default:
      if (type.is_indexed()) return IndexRecordOption::Basic;
      return std::nullopt;
  }
}

OpenReadResult<FileSlice> open_segment_component(const Segment& segment, SegmentComponent component) {
  return segment.open_read(component);
}

Result<SegmentReader> SegmentReader::open(const Segment& segment, std::optional<AliveBitSet> extra) {
  auto data = std::make_shared<detail::SegmentReaderData>(segment.id(), segment.schema());
  // Each component is opened and parsed before the next one, so the first failure in this order
  // decides the error.
  const FileSlice term_file = QUORLIN_TRY(open_component(segment, SegmentComponent::Terms));
  data->termdict_composite = QUORLIN_TRY(open_composite(term_file));
  data->store_file = QUORLIN_TRY(open_component(segment, SegmentComponent::Store));
  const FileSlice postings_file = QUORLIN_TRY(open_component(segment, SegmentComponent::Postings));
  data->postings_composite = QUORLIN_TRY(open_composite(postings_file));
  // Without ".pos" the segment still opens; every field's inverted index
  // then reports its missing positions. A ".pos" that is there but cannot be
  // opened now (descriptors, permissions, the disk) fails the open with that
  // reason: taken as missing, it would be reported as damage.
  OpenReadResult<FileSlice> positions_file = open_segment_component(segment, SegmentComponent::Positions);
  if (positions_file) {
    data->positions_composite = QUORLIN_TRY(open_composite(*positions_file));
  } else if (positions_file.error().kind != OpenReadError::Kind::FileDoesNotExist) {
    return std::unexpected(EngineError(std::move(positions_file).error()));
  }
  const FileSlice fast_file = QUORLIN_TRY(open_component(segment, SegmentComponent::FastFields));
  IoResult<std::shared_ptr<const ColumnarReader>> fast_fields = ColumnarReader::open(fast_file);
  if (!fast_fields) return std::unexpected(EngineError(std::move(fast_fields).error()));
  data->fast_fields = std::move(*fast_fields);
  const FileSlice fieldnorm_file = QUORLIN_TRY(open_component(segment, SegmentComponent::FieldNorms));
  data->fieldnorm_readers = QUORLIN_TRY(FieldNormReaders::open(fieldnorm_file));
  Result<std::optional<AliveBitSet>> stored = open_stored_alive_bitset(segment);
  // A damaged ".del" is reported before extra is checked.
  if (!stored) return std::unexpected(std::move(stored).error());

  data->max_doc = segment.meta().max_doc();
  if (extra) {
    // The stored bitset was already checked to have max_doc bits, so once extra passes this, the
    // intersection cannot meet unequal sizes.
    QUORLIN_ASSERT_MSG(extra->max_value() == data->max_doc,
                       "assertion failed: left.max_value() == right.max_value()");
  }
  data->alive_bitset = intersect_alive_bitsets(std::move(*stored), std::move(extra));
  // With no bitset nothing is deleted, so every written document counts as alive.
  data->num_docs = data->alive_bitset ? data->alive_bitset->num_alive_docs() : data->max_doc;
  data->delete_opstamp = segment.meta().delete_opstamp();
  // Order: terms, store, postings, fast fields, field norms, then positions when present.
  data->component_files = {term_file, data->store_file, postings_file, fast_file, fieldnorm_file};
  if (positions_file) data->component_files.push_back(*positions_file);
  return SegmentReader(std::move(data));
}

uint32_t SegmentReader::max_doc() const { return data_->max_doc; }
uint32_t SegmentReader::num_docs() const { return data_->num_docs; }
const std::optional<AliveBitSet>& SegmentReader::alive_bitset() const { return data_->alive_bitset; }
const SegmentId& SegmentReader::segment_id() const { return data_->segment_id; }
std::optional<Opstamp> SegmentReader::delete_opstamp() const { return data_->delete_opstamp; }
const Schema& SegmentReader::schema() const { return data_->schema; }
const FieldNormReaders& SegmentReader::fieldnorms_readers() const { return data_->fieldnorm_readers; }
const ColumnarReader& SegmentReader::fast_fields() const { return *data_->fast_fields; }
const FileSlice& SegmentReader::store_file() const { return data_->store_file; }
const std::vector<FileSlice>& SegmentReader::component_files() const { return data_->component_files; }

Result<std::shared_ptr<const InvertedIndexReader>> SegmentReader::inverted_index(Field field) const {
  {
    // Fast path under a shared lock: a cached reader is returned without touching the composite
    // files.
    auto cache = data_->inverted_index_cache.read_or_panic("Lock poisoned. This should never happen");
    if (auto found = cache->find(field); found != cache->end()) return found->second;
  }
  const FieldEntry& entry = data_->schema.get_field_entry(field);
  const std::optional<IndexRecordOption> record_option = field_record_option(entry);
  const std::optional<FileSlice> postings_file = data_->postings_composite.open_read(field.field_id());
  // A field without a record option or a postings sub-file gets a new empty reader on every call;
  // it is not cached.
  if (!record_option || !postings_file) {
    return std::make_shared<const InvertedIndexReader>(
        InvertedIndexReader::empty(record_option.value_or(IndexRecordOption::Basic)));
  }
  const std::optional<FileSlice> term_file = data_->termdict_composite.open_read(field.field_id());
  // Once a field has postings, its term dictionary and positions sub-files must exist too; a
  // missing one is reported as corruption.
  if (!term_file) return std::unexpected(missing_sub_file(entry, "term dictionary"));
  std::optional<FileSlice> positions_file = data_->positions_composite.open_read(field.field_id());
  if (!positions_file) return std::unexpected(missing_sub_file(entry, "positions"));

  // The last 4 bytes of the term sub-file are the dictionary type as a little-endian u32; a
  // shorter file cannot hold it.
  if (term_file->len() < 4) return std::unexpected(unexpected_eof());
  IoResult<SharedBytes> type_bytes = term_file->read_bytes(term_file->len() - 4, term_file->len());
  if (!type_bytes) return std::unexpected(EngineError(std::move(type_bytes).error()));
  const uint32_t dictionary_type = load_u32_le(type_bytes->data());
  if (dictionary_type != kFstDictionaryType) {
    return std::unexpected(EngineError(IoError(
        IoErrorKind::Other,
        fmt::format("Unsuported dictionary type, expected {}, found {}", kFstDictionaryType, dictionary_type))));
  }
  // The dictionary is opened over the bytes before that trailer.
  TermDictionary terms = QUORLIN_TRY(TermDictionary::open(term_file->prefix(term_file->len() - 4)));

  // The first 8 bytes of the postings sub-file hold the field's token count as a little-endian
  // u64; the postings proper start after them, hence skip(8).
  if (postings_file->len() < 8) return std::unexpected(unexpected_eof());
  IoResult<SharedBytes> token_bytes = postings_file->read_bytes(0, 8);
  if (!token_bytes) return std::unexpected(EngineError(std::move(token_bytes).error()));
  const uint64_t total_num_tokens = load_u64_le(token_bytes->data());

  auto reader = std::make_shared<const InvertedIndexReader>(std::move(terms), postings_file->skip(8),
                                                            std::move(*positions_file), *record_option,
                                                            total_num_tokens);
  // Another thread may have built the same reader meanwhile; both are
  // equal, the later one stays in the cache.
  auto cache = data_->inverted_index_cache.write_or_panic("Field reader cache lock poisoned. This should never happen.");
  (*cache)[field] = reader;
  return reader;
}

Result<StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  // A new StoreReader is opened on each call; nothing is cached here.
  return StoreReader::open(data_->store_file, cache_num_blocks);
}

Result<std::vector<StoreReader>> open_store_readers(std::span<const SegmentReader> readers,
                                                   size_t cache_num_blocks) {
  std::vector<StoreReader> store_readers;
  store_readers.reserve(readers.size());
  for (const SegmentReader& reader : readers) {
    // The first failing segment returns its error, and the readers opened so far are dropped.
    store_readers.push_back(QUORLIN_TRY(reader.get_store_reader(cache_num_blocks)));
  }
  return store_readers;
}

}  // namespace quorlin
