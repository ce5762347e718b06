// SegmentEntry: a finished segment as the segment updater knows it: its
// meta, the delete cursor positioned after the deletions already applied to
// it, and its alive bitset when the indexing worker deleted documents of it.
//
// A value: a copy shares the SegmentMeta and the cursor's block and copies
// the cursor position and the bitset. Used by one thread at a time.
#pragma once

#include <optional>

#include "quorlin/common/bitset.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/indexer/delete_queue.h"

namespace quorlin {

struct SegmentEntry {
  SegmentMeta meta;
  DeleteCursor delete_cursor;
  std::optional<BitSet> alive_bitset;  // set = alive; none: no deletion applied by the worker

  const SegmentId& segment_id() const { return meta.id(); }
};

}  // namespace quorlin
