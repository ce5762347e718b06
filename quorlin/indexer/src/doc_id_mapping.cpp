/*
 * Builds doc-id permutations for sorting a segment. Per-document keys come from recorded sort
 * values, a stable sort orders the doc ids by key, and the mapping keeps both directions.
 */
#include "quorlin/indexer/doc_id_mapping.h"

#include <algorithm>
#include <numeric>

#include "quorlin/common/panic.h"

namespace quorlin {

DocIdMapping DocIdMapping::from_new_id_to_old_id(std::vector<DocId> new_to_old) {
  // Old ids run up to the largest listed. For example, new_to_old {2,0,1} gives old_len 3 and
  // old_to_new {1,2,0}.
  const size_t old_len = new_to_old.empty() ? 0 : size_t{*std::ranges::max_element(new_to_old)} + 1;
  std::vector<DocId> old_to_new(old_len, 0);
  for (size_t new_doc = 0; new_doc < new_to_old.size(); ++new_doc) {
    old_to_new[new_to_old[new_doc]] = static_cast<DocId>(new_doc);
  }
  return DocIdMapping(std::move(new_to_old), std::move(old_to_new));
}

DocId DocIdMapping::get_old_doc_id(DocId new_doc) const {
  QUORLIN_ASSERT(new_doc < new_to_old_.size());
  return new_to_old_[new_doc];
}

DocId DocIdMapping::get_new_doc_id(DocId old_doc) const {
  QUORLIN_ASSERT(old_doc < old_to_new_.size());
  return old_to_new_[old_doc];
}

std::vector<uint64_t> first_sort_keys(std::span<const RecordedSortValue> values, uint32_t max_doc,
                                      uint64_t missing_key) {
  std::vector<uint64_t> keys(max_doc, missing_key);
  std::vector<bool> seen(max_doc, false);
  for (const RecordedSortValue& value : values) {
    QUORLIN_ASSERT(value.doc < max_doc);
    // Only a document's first recorded value sets its key; documents with none keep missing_key.
    if (seen[value.doc]) continue;
    seen[value.doc] = true;
    keys[value.doc] = value.key;
  }
  return keys;
}

DocIdMapping doc_id_mapping_from_sort_keys(std::span<const uint64_t> keys, Order order) {
  std::vector<DocId> new_to_old(keys.size());
  std::iota(new_to_old.begin(), new_to_old.end(), DocId{0});
  if (order == Order::Asc) {
    // Stable sorts keep equal keys in old doc-id order, ascending or descending.
    std::ranges::stable_sort(new_to_old, [&](DocId a, DocId b) { return keys[a] < keys[b]; });
  } else {
    std::ranges::stable_sort(new_to_old, [&](DocId a, DocId b) { return keys[a] > keys[b]; });
  }
  return DocIdMapping::from_new_id_to_old_id(std::move(new_to_old));
}

}  // namespace quorlin
