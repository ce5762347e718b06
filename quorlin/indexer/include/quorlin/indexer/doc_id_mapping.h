// DocIdMapping: the renumbering of a sorted segment's documents, from their
// order of addition (old ids) to the order of the index's sort field (new
// ids). Finishing a sorted segment builds one and writes every component in
// the new order; the postings writers, the field norms and the store copy
// apply it.
//
// Sort keys are the 64-bit order-preserving images of the sort column's
// values (unsigned as is, signed and float as in terms), so integers above
// 2^24 and close dates keep their true order.
//
// Immutable value type; thread-safe to share.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quorlin/index/index_settings.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {

class DocIdMapping {
 public:
  // From `new_to_old` (entry n: the old id of the document that gets new id
  // n). old_to_new gets 1 + the largest old id entries (none when empty);
  // entries no new id names stay 0.
  static DocIdMapping from_new_id_to_old_id(std::vector<DocId> new_to_old);

  // Preconditions (panic): new_doc < num_new_doc_ids(); old_doc < old_to_new().size().
  DocId get_old_doc_id(DocId new_doc) const;
  DocId get_new_doc_id(DocId old_doc) const;

  std::span<const DocId> new_to_old() const { return new_to_old_; }
  std::span<const DocId> old_to_new() const { return old_to_new_; }
  size_t num_new_doc_ids() const { return new_to_old_.size(); }

 private:
  DocIdMapping(std::vector<DocId> new_to_old, std::vector<DocId> old_to_new)
      : new_to_old_(std::move(new_to_old)), old_to_new_(std::move(old_to_new)) {}

  std::vector<DocId> new_to_old_;
  std::vector<DocId> old_to_new_;
};

// Order-preserving sort keys of the column types a segment sorts by (dates
// are their signed nanosecond counts).
constexpr uint64_t sort_key_of_u64(uint64_t value) { return value; }
constexpr uint64_t sort_key_of_i64(int64_t value) { return i64_to_u64(value); }
// Total order: negative NaN first, -0.0 below +0.0, positive NaN last.
constexpr uint64_t sort_key_of_f64(double value) { return f64_to_u64(value); }

// One value of the sort column as it was recorded: the document and its key.
struct RecordedSortValue {
  DocId doc = 0;
  uint64_t key = 0;
};

// The key of each of `max_doc` documents from the column's values in
// recording order (docs non-decreasing): a document's first value counts,
// later ones are ignored; a document without a value gets `missing_key`
// (the key of 0 in the column's type, so that it sorts between negative
// and positive values). Precondition (panic): every doc below max_doc.
std::vector<uint64_t> first_sort_keys(std::span<const RecordedSortValue> values, uint32_t max_doc,
                                      uint64_t missing_key);

// The mapping that orders documents by `keys` (index = old id), ascending
// or descending; equal keys keep their order of addition in both directions.
DocIdMapping doc_id_mapping_from_sort_keys(std::span<const uint64_t> keys, Order order);

}  // namespace quorlin
