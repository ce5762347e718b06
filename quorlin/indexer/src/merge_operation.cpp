/*
 * Returns one set of the ids of every segment named by any listed merge operation; duplicates
 * collapse.
 */
#include "quorlin/indexer/merge_operation.h"

namespace quorlin {

std::set<SegmentId> MergeOperationInventory::segment_in_merge() const {
  std::set<SegmentId> ids;
  for (const auto& operation : inventory_.list()) ids.insert(operation->segment_ids.begin(), operation->segment_ids.end());
  return ids;
}

}  // namespace quorlin
