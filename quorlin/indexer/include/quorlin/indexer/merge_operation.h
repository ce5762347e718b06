// MergeOperation: one merge the segment updater has started, registered in
// its MergeOperationInventory from creation until the last handle goes.
// While registered, its segments are held by the merge and offered to no
// policy; the index writer's wait_merging_threads waits until none is left.
//
// Thread-safety: handles may be copied and dropped on any thread; the
// inventory has its own lock.
#pragma once

#include <set>
#include <vector>

#include "quorlin/index/inventory.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment_id.h"

namespace quorlin {

struct InnerMergeOperation {
  // The merged segments' deletes are applied up to here before the merge.
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

class MergeOperationInventory {
 public:
  // The ids of every segment a live operation holds.
  std::set<SegmentId> segment_in_merge() const;
  size_t num_merge_operations() const { return inventory_.live_count(); }
  // Blocks until no operation is live.
  void wait_until_empty() const { inventory_.wait_until_empty(); }
  const Inventory<InnerMergeOperation>& inventory() const { return inventory_; }

 private:
  Inventory<InnerMergeOperation> inventory_;
};

class MergeOperation {
 public:
  // Registers {target_opstamp, segment_ids} in `inventory`.
  MergeOperation(const MergeOperationInventory& inventory, Opstamp target_opstamp, std::vector<SegmentId> segment_ids)
      : tracked_(inventory.inventory().track({target_opstamp, std::move(segment_ids)})) {}

  Opstamp target_opstamp() const { return tracked_->target_opstamp; }
  const std::vector<SegmentId>& segment_ids() const { return tracked_->segment_ids; }

 private:
  TrackedObject<InnerMergeOperation> tracked_;
};

}  // namespace quorlin
