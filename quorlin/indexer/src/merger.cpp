/*
 * Merges several segment readers into one new segment. Merger::open skips fully deleted segments
 * and orders the readers by their minimum sort value when the index sorts. It also rejects a merge
 * whose alive total reaches kMaxMergedDocs. doc_mapping chooses the new document order: either
 * each reader's alive docs appended in sequence, or a k-way merge by sort value. write then
 * produces field norms, postings (which read back the norms just written), stored fields and fast
 * fields, all driven by that one new_to_old mapping.
 */
#include "quorlin/indexer/merger.h"

#include <fmt/format.h>

#include <algorithm>

#include "quorlin/columnar/columnar_merge.h"
#include "quorlin/columnar/columnar_serializer.h"
#include "quorlin/common/panic.h"
#include "quorlin/fieldnorm/field_norms_writer.h"
#include "quorlin/indexer/merger_support.h"

namespace quorlin {

// One input per reader in reader order, so an input's index is the segment_ord used in each
// DocAddress.
std::vector<MergeInput> merge_inputs(std::span<const SegmentReader> readers) {
  std::vector<MergeInput> inputs;
  inputs.reserve(readers.size());
  for (const SegmentReader& reader : readers) inputs.push_back({reader.max_doc(), reader.alive_bitset()});
  return inputs;
}

namespace {

// Calls `visit(doc)` for the alive documents of `input` in increasing order.
template <class Visit>
void for_each_alive(const MergeInput& input, Visit&& visit) {
  // Without a bitset, every doc below max_doc is alive.
  if (!input.alive_bitset) {
    for (DocId doc = 0; doc < input.max_doc; ++doc) visit(doc);
    return;
  }
  for (const uint32_t doc : input.alive_bitset->iter_alive()) visit(doc);
}

uint32_t num_alive(const MergeInput& input) {
  return input.alive_bitset ? input.alive_bitset->num_alive_docs() : input.max_doc;
}

std::vector<std::optional<AliveBitSet>> alive_bitsets_of(std::span<const MergeInput> inputs) {
  std::vector<std::optional<AliveBitSet>> bitsets;
  bitsets.reserve(inputs.size());
  for (const MergeInput& input : inputs) bitsets.push_back(input.alive_bitset);
  return bitsets;
}

}  // namespace

// Concatenates each input's alive docs in input order. For example, inputs of max_doc 3 (doc 1
// deleted) and 2 give new_to_old (0,0),(0,2),(1,0),(1,1), and the kind is AppendedWithDeletes
// because one input lost a doc.
MergeDocMapping MergeDocMapping::appended(std::span<const MergeInput> inputs) {
  MergeDocMapping mapping;
  size_t total = 0;
  bool any_deletes = false;
  for (const MergeInput& input : inputs) {
    total += num_alive(input);
    any_deletes |= num_alive(input) != input.max_doc;
  }
  mapping.new_to_old.reserve(total);
  for (uint32_t ord = 0; ord < inputs.size(); ++ord) {
    for_each_alive(inputs[ord], [&](DocId doc) { mapping.new_to_old.push_back({ord, doc}); });
  }
  mapping.kind = any_deletes ? MergeDocMappingKind::AppendedWithDeletes : MergeDocMappingKind::Appended;
  mapping.alive_bitsets = alive_bitsets_of(inputs);
  return mapping;
}

// Interleaves the accessors' alive docs by sort value through a hand-built binary heap of cursors,
// ascending or descending. An accessor whose reader has no alive doc never enters the heap. Each
// cursor emits its docs in doc id order, so docs from one segment keep their relative order.
MergeDocMapping MergeDocMapping::sort_merged(std::span<const MergeInput> inputs,
                                             std::span<const SortFieldAccessor> accessors, bool descending) {
  // One cursor per accessor over its reader's alive documents.
  struct Cursor {
    uint32_t segment_ord;
    const ColumnValues<uint64_t>* values;
    std::vector<DocId> docs;
    size_t pos = 0;
    // The sort value of the doc under the cursor; it is read again at every comparison.
    uint64_t head_value() const { return values->get_val(docs[pos]); }
  };
  std::vector<Cursor> heap;
  heap.reserve(accessors.size());
  size_t total = 0;
  for (const SortFieldAccessor& accessor : accessors) {
    QUORLIN_ASSERT(accessor.segment_ord < inputs.size());
    // values is borrowed from the accessor, which the caller's span keeps alive for the whole
    // merge loop.
    Cursor cursor{accessor.segment_ord, accessor.values.get(), {}, 0};
    cursor.docs.reserve(num_alive(inputs[accessor.segment_ord]));
    for_each_alive(inputs[accessor.segment_ord], [&](DocId doc) { cursor.docs.push_back(doc); });
    total += cursor.docs.size();
    if (!cursor.docs.empty()) heap.push_back(std::move(cursor));
  }
  // A strict comparison, so between segments with equal head values the heap's layout decides
  // which goes first.
  const auto less = [descending](const Cursor& a, const Cursor& b) {
    return descending ? a.head_value() > b.head_value() : a.head_value() < b.head_value();
  };
  // A sift-down under less: the loop handles nodes with two children, and the line after it
  // handles a last node that has only a left child.
  const auto sift_down = [&](size_t p) {
    const size_t n = heap.size();
    while (2 * p + 2 < n) {
      size_t child = 2 * p + 1;
      if (less(heap[child + 1], heap[child])) ++child;
      if (!less(heap[child], heap[p])) return;
      std::swap(heap[child], heap[p]);
      p = child;
    }
    if (2 * p + 1 < n && less(heap[2 * p + 1], heap[p])) std::swap(heap[2 * p + 1], heap[p]);
  };
  // Heapifies bottom up; the p-- > 0 form visits heap.size()/2 - 1 down to 0 without wrapping the
  // unsigned index.
  for (size_t p = heap.size() / 2; p-- > 0;) sift_down(p);

  MergeDocMapping mapping;
  mapping.new_to_old.reserve(total);
  while (!heap.empty()) {
    Cursor& root = heap.front();
    mapping.new_to_old.push_back({root.segment_ord, root.docs[root.pos]});
    // An exhausted cursor is swapped to the back and removed, and the cursor moved to the root is
    // then sifted. Otherwise the root's head value has changed and it is sifted in place.
    if (++root.pos == root.docs.size()) {
      std::swap(heap.front(), heap.back());
      heap.pop_back();
    }
    if (!heap.empty()) sift_down(0);
  }
  mapping.kind = MergeDocMappingKind::SortMerged;
  mapping.alive_bitsets = alive_bitsets_of(inputs);
  return mapping;
}

// Builds the inverse of new_to_old for each input: a table of max_doc entries where docs without a
// new id stay kDeleted. For the appended example above this gives [0,kDeleted,1] and [2,3]; at()
// throws on an address outside the inputs.
std::vector<std::vector<DocId>> MergeDocMapping::old_to_new(std::span<const MergeInput> inputs) const {
  std::vector<std::vector<DocId>> tables;
  tables.reserve(inputs.size());
  for (const MergeInput& input : inputs) tables.emplace_back(input.max_doc, kDeleted);
  for (DocId new_doc = 0; new_doc < new_to_old.size(); ++new_doc) {
    const DocAddress& address = new_to_old[new_doc];
    tables.at(address.segment_ord).at(address.doc_id) = new_doc;
  }
  return tables;
}

Result<Merger> Merger::open(IndexSettings settings, Schema schema, std::span<const Segment> segments) {
  std::vector<SegmentReader> readers;
  uint64_t max_doc = 0;
  for (const Segment& segment : segments) {
    // A segment whose every doc is deleted is skipped without opening a reader, so it takes no
    // segment_ord.
    if (segment.meta().num_deleted_docs() == segment.meta().max_doc()) continue;
    SegmentReader reader = QUORLIN_TRY(SegmentReader::open(segment));
    // Sums alive docs, so the cap below limits the merged size rather than the inputs' max_doc.
    max_doc += reader.num_docs();
    readers.push_back(std::move(reader));
  }
  if (settings.sort_by_field) {
    const IndexSortByField& sort_by = *settings.sort_by_field;
    std::vector<std::pair<SegmentReader, uint64_t>> with_min =
        QUORLIN_TRY(readers_with_min_sort_values(std::move(readers), sort_by.field));
    const bool descending = sort_by.order == Order::Desc;
    // Stable, so readers with equal minimum values keep their segment order; a descending sort
    // puts the largest minimum first.
    std::stable_sort(with_min.begin(), with_min.end(), [descending](const auto& a, const auto& b) {
      return descending ? a.second > b.second : a.second < b.second;
    });
    readers.clear();
    for (auto& [reader, min_value] : with_min) readers.push_back(std::move(reader));
  }
  // The 64-bit sum is checked here, before it is narrowed to 32 bits for the Merger.
  if (max_doc >= kMaxMergedDocs) {
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "The segment resulting from this merge would have {} docs,which exceeds the limit {}.", max_doc,
        kMaxMergedDocs)));
  }
  return Merger(std::move(settings.sort_by_field), std::move(schema), std::move(readers),
                static_cast<uint32_t>(max_doc));
}

Result<std::vector<SortFieldAccessor>> Merger::sort_accessors() const {
  return sort_field_accessors(readers_, sort_by_->field);
}

namespace {

// Whether the readers' sort ranges follow one another in the sort's
// direction (touching ranges count), so that appending keeps the order.
bool segments_sorted_and_disjoint(std::span<const SortFieldAccessor> accessors, bool descending) {
  for (size_t i = 1; i < accessors.size(); ++i) {
    const ColumnValues<uint64_t>& a = *accessors[i - 1].values;
    const ColumnValues<uint64_t>& b = *accessors[i].values;
    // In ascending order, the check fails when a reader's max exceeds the next reader's min. For
    // example, [1,5] then [5,9] passes, while [1,6] then [5,9] fails.
    if (descending ? a.min_value() < b.max_value() : a.max_value() > b.min_value()) return false;
  }
  return true;
}

}  // namespace

// Without a sort field, or when the sorted readers' ranges already follow one another, plain
// appending gives the right order and skips the heap merge; otherwise docs are interleaved by sort
// value.
Result<MergeDocMapping> Merger::doc_mapping() const {
  const std::vector<MergeInput> inputs = merge_inputs(readers_);
  if (!sort_by_) return MergeDocMapping::appended(inputs);
  const bool descending = sort_by_->order == Order::Desc;
  if (segments_sorted_and_disjoint(QUORLIN_TRY(sort_accessors()), descending)) {
    return MergeDocMapping::appended(inputs);
  }
  return MergeDocMapping::sort_merged(inputs, QUORLIN_TRY(sort_accessors()), descending);
}

// For each field with norms, writes one norm id byte per new doc, read from the old doc that
// new_to_old names, so the norms come out in the new doc order; afterwards it closes the composite
// writer.
Result<void> Merger::merge_fieldnorms(CompositeWrite fieldnorms, const MergeDocMapping& mapping) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(max_doc_);
  std::vector<FieldNormReader> field_readers;
  field_readers.reserve(readers_.size());
  for (const Field field : fields_with_fieldnorms(schema_)) {
    field_readers.clear();
    for (const SegmentReader& reader : readers_) {
      FieldNormReader norms = QUORLIN_TRY(reader.fieldnorms_readers().get_field(field, schema_));
      // The ids are read by doc id below: a short sub-file is damage, not a
      // reason to read past it.
      if (!norms.is_constant() && norms.num_docs() < reader.max_doc()) {
        return std::unexpected(EngineError(DataCorruption::comment_only(fmt::format(
            "field norms of field {} hold {} documents, the segment {}", field.field_id(), norms.num_docs(),
            reader.max_doc()))));
      }
      field_readers.push_back(std::move(norms));
    }
    bytes.clear();
    for (const DocAddress& address : mapping.new_to_old) {
      // field_readers was filled in reader order, so segment_ord indexes it directly.
      bytes.push_back(field_readers.at(address.segment_ord).id_at(address.doc_id));
    }
    QUORLIN_TRY(fieldnorms.write_field(field.field_id(), bytes));
  }
  QUORLIN_TRY(std::move(fieldnorms).close());
  return {};
}

namespace {

// The columns every fast field of the schema gets in the merged columnar,
// in schema order. JSON objects have none: their columns are merged as the
// inputs hold them.
std::vector<RequiredColumn> required_columns_of_schema(const Schema& schema) {
  std::vector<RequiredColumn> required;
  for (const auto& [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    std::optional<ColumnType> type;
    switch (entry.field_type.kind()) {
      case FieldTypeKind::Str: type = ColumnType::Str; break;
      case FieldTypeKind::U64: type = ColumnType::U64; break;
      case FieldTypeKind::I64: type = ColumnType::I64; break;
      case FieldTypeKind::F64: type = ColumnType::F64; break;
      case FieldTypeKind::Bool: type = ColumnType::Bool; break;
      case FieldTypeKind::Date: type = ColumnType::DateTime; break;
      // Facets are stored as string columns.
      case FieldTypeKind::Facet: type = ColumnType::Str; break;
      case FieldTypeKind::Bytes: type = ColumnType::Bytes; break;
      case FieldTypeKind::IpAddr: type = ColumnType::IpAddr; break;
      case FieldTypeKind::JsonObject: break;
    }
    if (type) required.push_back({entry.name, *type});
  }
  return required;
}

}  // namespace

// Only an Appended mapping, which has no deleted docs, lets each columnar's rows be stacked whole.
// AppendedWithDeletes and SortMerged instead give every new row its old address, plus each input's
// alive bitset.
Result<void> Merger::write_fast_fields(WriteHandle& output, MergeDocMapping mapping) const {
  const std::vector<RequiredColumn> required = required_columns_of_schema(schema_);
  std::vector<const ColumnarReader*> columnars;
  for (const SegmentReader& reader : readers_) columnars.push_back(&reader.fast_fields());
  std::optional<MergedRowLayout> layout;
  if (mapping.kind == MergeDocMappingKind::Appended) {
    std::vector<uint32_t> row_counts;
    for (const ColumnarReader* columnar : columnars) row_counts.push_back(columnar->num_rows());
    layout = MergedRowLayout::stacked(row_counts);
  } else {
    std::vector<RowAddr> rows;
    rows.reserve(mapping.new_to_old.size());
    for (const DocAddress& address : mapping.new_to_old) rows.push_back({address.segment_ord, address.doc_id});
    std::vector<std::optional<ReadOnlyBitSet>> alive;
    for (const std::optional<AliveBitSet>& bits : mapping.alive_bitsets) {
      alive.push_back(bits ? std::optional<ReadOnlyBitSet>(bits->bitset()) : std::nullopt);
    }
    layout = MergedRowLayout::shuffled(std::move(rows), std::move(alive));
  }
  // Resets the mapping before the columnar merge runs; the row addresses and bitsets it needs have
  // already been copied into the layout.
  mapping = MergeDocMapping{};
  detail::SubFileSink sink(output);
  // An I/O error from the columnar merge becomes an engine error, and the sink is flushed only
  // when the merge succeeds.
  if (IoResult<void> merged = merge_columnar(columnars, required, std::move(*layout), sink); !merged) {
    return std::unexpected(EngineError::from_io_error(merged.error()));
  }
  QUORLIN_TRY(sink.flush());
  return {};
}

// Consumes the merger, computes the mapping once, and writes every component with it.
Result<uint32_t> Merger::write(SegmentSerializer serializer) && {
  MergeDocMapping mapping = QUORLIN_TRY(doc_mapping());
  return std::move(*this).write_with(std::move(serializer), std::move(mapping));
}

// Takes a caller-supplied mapping in place of the one doc_mapping would choose.
Result<uint32_t> Merger::write_with_mapping_for_test(SegmentSerializer serializer, MergeDocMapping mapping) && {
  return std::move(*this).write_with(std::move(serializer), std::move(mapping));
}

// Postings come after the norms because they read the field norms back from the new segment. The
// method returns max_doc_, the alive doc count fixed at open.
Result<uint32_t> Merger::write_with(SegmentSerializer serializer, MergeDocMapping mapping) && {
  // When the serializer yields no field norms writer, no norms are merged in this step.
  if (std::optional<CompositeWrite> fieldnorms = serializer.extract_fieldnorms_serializer()) {
    QUORLIN_TRY(merge_fieldnorms(std::move(*fieldnorms), mapping));
  }
  {
    const FileSlice fieldnorms_body = QUORLIN_TRY(serializer.segment().open_read(SegmentComponent::FieldNorms));
    const FieldNormReaders fieldnorm_readers = QUORLIN_TRY(FieldNormReaders::open(fieldnorms_body));
    QUORLIN_TRY(merge_postings(serializer.postings_serializer(), fieldnorm_readers, mapping));
  }
  QUORLIN_TRY(write_storable_fields(serializer.store_writer(), mapping));
  // The mapping's last use, so it is moved in.
  QUORLIN_TRY(write_fast_fields(serializer.fast_field_write(), std::move(mapping)));
  QUORLIN_TRY(std::move(serializer).close());
  return max_doc_;
}

}  // namespace quorlin
