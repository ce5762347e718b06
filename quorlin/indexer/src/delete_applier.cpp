/*
 * Brings a segment entry's deletes up to `target` through the applier, unless they are already
 * there or the entry has no alive bitset and no queued deletion left.
 */
#include "quorlin/indexer/delete_applier.h"

namespace quorlin {

Result<void> advance_segment_deletes(const DeleteApplier& applier, const Segment& segment, SegmentEntry& entry,
                                     Opstamp target) {
  if (entry.meta.delete_opstamp() == target) return {};
  if (!entry.alive_bitset && entry.delete_cursor.get() == nullptr) return {};
  return applier.apply_to_segment(segment, entry, target);
}

}  // namespace quorlin
