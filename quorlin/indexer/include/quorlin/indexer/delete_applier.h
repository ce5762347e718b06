// DeleteApplier: runs queued deletions against segments. The queue, the
// cursors and the decisions of when a segment must be looked at live in
// this module; opening a segment, matching a deletion's target and writing
// the ".del" file belong to the search engine, which implements this.
//
// Thread-safety: shared by the writer, its workers and the segment updater;
// every method may be called from any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "quorlin/common/bitset.h"
#include "quorlin/common/error.h"
#include "quorlin/index/index.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/delete_queue.h"
#include "quorlin/indexer/segment_entry.h"
#include "quorlin/schema/term.h"

namespace quorlin {

class DeleteApplier {
 public:
  virtual ~DeleteApplier() = default;

  // The target that deletes every document holding `term`. Error: the term's
  // field is not indexed (the writer then queues nothing).
  [[nodiscard]] virtual Result<std::shared_ptr<const DeleteTarget>> target_for_term(const Index& index,
                                                                                   const Term& term) const = 0;

  // A segment an indexing worker just wrote, whose cursor holds at least one
  // operation. Starting from every document alive, runs the operations from
  // `cursor` on while their opstamp is at most `max_doc_opstamp`, advancing
  // past each; a document survives an operation when its add opstamp
  // (`doc_opstamps[doc]`) is at least the operation's. Result: the alive
  // bitset when a document was deleted, else none. Errors: opening the
  // segment, running an operation (the cursor stays on it).
  [[nodiscard]] virtual Result<std::optional<BitSet>> delete_in_new_segment(
      const Segment& segment, DeleteCursor& cursor, std::span<const Opstamp> doc_opstamps,
      Opstamp max_doc_opstamp) const = 0;

  // Brings `entry` (of `segment`) up to `target`: runs the operations from
  // its cursor on up to `target` against every document, combines with the
  // entry's bitset and the segment's ".del" file, and when the deleted count
  // grew writes a new ".del" file and gives the entry the new tracked meta.
  // Called only when the cheap checks of advance_segment_deletes found work.
  [[nodiscard]] virtual Result<void> apply_to_segment(const Segment& segment, SegmentEntry& entry,
                                                      Opstamp target) const = 0;
};

// The entry point of the segment updater: does nothing when the entry's
// delete record already carries `target`, or when the entry has no bitset of
// its own and its cursor holds no operation; otherwise apply_to_segment.
[[nodiscard]] Result<void> advance_segment_deletes(const DeleteApplier& applier, const Segment& segment,
                                                   SegmentEntry& entry, Opstamp target);

}  // namespace quorlin
