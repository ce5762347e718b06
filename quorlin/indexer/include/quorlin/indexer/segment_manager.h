// SegmentManager: the segments of an index writer, in two registers: the
// uncommitted ones (finished since the last commit) and the committed ones
// (named by the last "meta.json" this writer wrote, or read at its start).
// A segment id stands in at most one register.
//
// Only the segment updater's task thread changes the registers; readers
// (merge starts) take the read lock. Poisoned locks stop the thread with
// "Failed to acquire read lock on SegmentManager." or "Failed to acquire
// write lock on SegmentManager." (but clear, which a dropped writer
// calls). Neither copyable nor movable.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/indexer/segment_entry.h"

namespace quorlin {

// Segment id to entry; iterates in id order.
class SegmentRegister {
 public:
  // Copies of every entry, in register order.
  std::vector<SegmentEntry> segment_entries() const;
  // The metas of the entries whose id is not in `excluded`, in register order.
  std::vector<SegmentMeta> get_mergeable_segments(const std::set<SegmentId>& excluded) const;
  bool contains_all(const std::vector<SegmentId>& ids) const;
  void add(SegmentEntry entry);
  void clear() { entries_.clear(); }
  size_t len() const { return entries_.size(); }
  const std::map<SegmentId, SegmentEntry>& entries() const { return entries_; }
  std::map<SegmentId, SegmentEntry>& entries() { return entries_; }

 private:
  std::map<SegmentId, SegmentEntry> entries_;
};

// Which register held the segments of a merge.
enum class SegmentsStatus : uint8_t { Uncommitted, Committed };

class SegmentManager {
 public:
  struct Registers {
    SegmentRegister uncommitted;
    SegmentRegister committed;
  };

  // The committed register holds `committed` (each with a copy of `cursor`,
  // no bitset); the uncommitted one is empty.
  SegmentManager(const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor);
  SegmentManager(const SegmentManager&) = delete;
  SegmentManager& operator=(const SegmentManager&) = delete;

  // Adds (or replaces) an uncommitted entry.
  void add_segment(SegmentEntry entry);
  // Copies of the uncommitted entries, then of the committed ones.
  std::vector<SegmentEntry> segment_entries() const;
  // Empties both registers and makes `entries` the committed ones. Result:
  // the registers as they were, for restore when the commit fails.
  Registers commit(std::vector<SegmentEntry> entries);
  // Replaces both registers with `registers`.
  void restore(Registers registers);
  // Empties both registers, also after a holder of their lock failed inside
  // (an allocation failure, say): whatever it left half-done goes with the
  // rest, so the lock is sound again. Never panics.
  void clear() noexcept;
  // Drops the committed segments without a live document, then returns the
  // metas of the committed ones.
  std::vector<SegmentMeta> committed_segment_metas();
  // (mergeable committed, mergeable uncommitted), leaving out `in_merge`.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::set<SegmentId>& in_merge) const;
  // Copies of the entries of `segment_ids`, in that order, when one register
  // holds them all (the uncommitted register is tried first). Error:
  // InvalidArgument "Merge operation sent for segments that are not all
  // uncommitted or committed.".
  [[nodiscard]] Result<std::vector<SegmentEntry>> start_merge(const std::vector<SegmentId>& segment_ids) const;

  // Under one write lock: removes `segment_ids` from the register that
  // holds them all (uncommitted first) and adds `merged` there, replacing
  // an entry of the same id. Error (nothing changes, `merged` is dropped):
  // InvalidArgument "The segments that were merged could not be found in
  // the SegmentManager. This is not necessarily a bug, and can happen after
  // a rollback for instance.".
  [[nodiscard]] Result<SegmentsStatus> end_merge(const std::vector<SegmentId>& segment_ids,
                                                 std::optional<SegmentEntry> merged);

  size_t num_uncommitted() const;
  size_t num_committed() const;

 private:
  RwLock<Registers> registers_;
};

}  // namespace quorlin
