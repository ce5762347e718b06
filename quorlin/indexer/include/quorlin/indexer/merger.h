// Merger: turns the segments of one merge operation into one new segment
// holding all their alive documents. The merge task opens it over the
// merged segments and has it write the new segment through a
// SegmentSerializer opened in merge mode.
//
// Writing runs these steps in a fixed order, each on the results of the
// previous ones, and stops at the first failure (the serializer is then
// dropped unclosed; its files become garbage):
//   1. the document-id mapping (MergeDocMapping);
//   2. the field norms, copied byte for byte in the new doc order;
//   3. the terms, postings and positions of every indexed field, with the
//      block maxima computed from the field norms just written;
//   4. the document store: compressed blocks stacked unchanged where
//      possible, otherwise the serialized documents re-added;
//   5. the fast-field columnar (write_fast_fields);
//   6. the serializer's close.
//
// A merger lives for one merge on one merge thread; its readers share the
// old segments' bytes read-only. Move-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/column_values.h"
#include "quorlin/common/error.h"
#include "quorlin/core/alive_bitset.h"
#include "quorlin/core/doc_address.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/segment_serializer.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/schema/schema.h"
#include "quorlin/store/store_writer.h"

namespace quorlin {

// Largest number of documents a merged segment may hold (exclusive).
inline constexpr uint64_t kMaxMergedDocs = 2147483648;

enum class MergeDocMappingKind : uint8_t {
  Appended,             // readers one after another, none with deleted documents
  AppendedWithDeletes,  // the same order, deleted documents left out
  SortMerged,           // interleaved by the index sort field
};

// The sort-field values of one reader: a value per document (0 for a
// document without one).
struct SortFieldAccessor {
  uint32_t segment_ord = 0;
  std::shared_ptr<const ColumnValues<uint64_t>> values;  // never null
};

// What the mapping needs of one merged segment.
struct MergeInput {
  uint32_t max_doc = 0;
  std::optional<AliveBitSet> alive_bitset;  // none: every document alive
};

std::vector<MergeInput> merge_inputs(std::span<const SegmentReader> readers);

// Which old document becomes which new one.
// Invariants: new_to_old holds every alive document of every reader exactly
// once and nothing else; the documents of one reader come in increasing
// doc id.
struct MergeDocMapping {
  std::vector<DocAddress> new_to_old;  // indexed by new doc id
  MergeDocMappingKind kind = MergeDocMappingKind::Appended;
  std::vector<std::optional<AliveBitSet>> alive_bitsets;  // per reader; none without deletes

  // Marks a deleted document in old_to_new.
  static constexpr DocId kDeleted = TERMINATED;

  // The readers' alive documents one reader after another.
  static MergeDocMapping appended(std::span<const MergeInput> inputs);
  // A k-way merge of the readers' alive documents by their sort values
  // (ascending unless `descending`); equal values follow the heap's rules,
  // not the segment order. `accessors` are in reader order.
  static MergeDocMapping sort_merged(std::span<const MergeInput> inputs, std::span<const SortFieldAccessor> accessors,
                                     bool descending);

  bool is_appended() const { return kind != MergeDocMappingKind::SortMerged; }
  uint32_t max_doc() const { return static_cast<uint32_t>(new_to_old.size()); }
  // Per reader, per old doc id (max_doc entries), the new doc id or
  // kDeleted.
  std::vector<std::vector<DocId>> old_to_new(std::span<const MergeInput> inputs) const;
};

class Merger {
 public:
  // Opens a reader for every segment with an alive document (segments whose
  // documents are all deleted get none, and no ordinal). With a sort
  // setting the readers are ordered stably by the minimum of their sort
  // column, ascending or descending with the sort.
  // Errors: those of SegmentReader::open and of the sort-field look-ups;
  // InvalidArgument "The segment resulting from this merge would have N
  // docs,which exceeds the limit 2147483648." for kMaxMergedDocs or more.
  [[nodiscard]] static Result<Merger> open(IndexSettings settings, Schema schema, std::span<const Segment> segments);

  Merger(Merger&&) noexcept = default;
  Merger& operator=(Merger&&) noexcept = default;

  // Writes the merged segment through `serializer` and closes it. Result:
  // the new segment's number of documents. Errors: the first failure of a
  // step, unchanged.
  [[nodiscard]] Result<uint32_t> write(SegmentSerializer serializer) &&;

  // write() with `mapping` in place of the one the sort setting gives, so
  // that an interleaved order can be written without sort columns.
  [[nodiscard]] Result<uint32_t> write_with_mapping_for_test(SegmentSerializer serializer,
                                                             MergeDocMapping mapping) &&;

  // In merge order: a reader's position is its segment ordinal.
  const std::vector<SegmentReader>& readers() const { return readers_; }
  uint32_t max_doc() const { return max_doc_; }
  // The mapping write() uses.
  [[nodiscard]] Result<MergeDocMapping> doc_mapping() const;

 private:
  Merger(std::optional<IndexSortByField> sort_by, Schema schema, std::vector<SegmentReader> readers, uint32_t max_doc)
      : sort_by_(std::move(sort_by)), schema_(std::move(schema)), readers_(std::move(readers)), max_doc_(max_doc) {}

  [[nodiscard]] Result<uint32_t> write_with(SegmentSerializer serializer, MergeDocMapping mapping) &&;
  [[nodiscard]] Result<std::vector<SortFieldAccessor>> sort_accessors() const;
  [[nodiscard]] Result<void> merge_fieldnorms(CompositeWrite fieldnorms, const MergeDocMapping& mapping) const;
  [[nodiscard]] Result<void> merge_postings(InvertedIndexSerializer& serializer, const FieldNormReaders& fieldnorms,
                                            const MergeDocMapping& mapping) const;
  [[nodiscard]] Result<void> merge_field_postings(Field field, std::optional<FieldNormReader> fieldnorm_reader,
                                                  InvertedIndexSerializer& serializer, const MergeDocMapping& mapping,
                                                  const std::vector<std::vector<DocId>>& old_to_new) const;
  [[nodiscard]] Result<void> write_storable_fields(StoreWriter& store_writer, const MergeDocMapping& mapping) const;
  // The columnar of the merged segment: the segments' columns merged in
  // the order of `mapping`, deleted rows left out, and the schema's fast
  // fields present even where no segment had a value.
  [[nodiscard]] Result<void> write_fast_fields(WriteHandle& output, MergeDocMapping mapping) const;

  std::optional<IndexSortByField> sort_by_;
  Schema schema_;
  std::vector<SegmentReader> readers_;
  uint32_t max_doc_ = 0;
};

// The field's total token count in the merged segment: exact for readers
// without deletes, counted from the alive documents' field norms otherwise,
// else scaled by the alive share. Errors: opening the inverted index or the
// field norms.
[[nodiscard]] Result<uint64_t> estimate_merged_token_count(std::span<const SegmentReader> readers, Field field);

}  // namespace quorlin
