/*
 * Keeps two registers of segment entries keyed by segment id, one committed and one uncommitted,
 * behind a single reader-writer lock. New segments enter the uncommitted register. A commit
 * replaces both registers with only the entries it is given and returns the old pair, so a failed
 * commit can put it back. A merge takes its entries from whichever register holds all its ids, and
 * when it ends it removes those ids and adds the merged entry to that same register, whose status
 * it reports. The constructor and clear ignore a poisoned lock; the other methods panic on one
 * with a fixed text.
 */
#include "quorlin/indexer/segment_manager.h"

#include <algorithm>
#include <utility>

namespace quorlin {

namespace {
constexpr const char* kReadLockText = "Failed to acquire read lock on SegmentManager.";
constexpr const char* kWriteLockText = "Failed to acquire write lock on SegmentManager.";
}  // namespace

// Copies every entry; the register keeps its own.
std::vector<SegmentEntry> SegmentRegister::segment_entries() const {
  std::vector<SegmentEntry> copies;
  copies.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) copies.push_back(entry);
  return copies;
}

// Returns the metas of entries not in `excluded`; an empty set yields every meta.
std::vector<SegmentMeta> SegmentRegister::get_mergeable_segments(const std::set<SegmentId>& excluded) const {
  std::vector<SegmentMeta> metas;
  for (const auto& [id, entry] : entries_) {
    if (!excluded.contains(id)) metas.push_back(entry.meta);
  }
  return metas;
}

bool SegmentRegister::contains_all(const std::vector<SegmentId>& ids) const {
  // An empty register contains nothing, so this returns false even for an empty id list, where
  // all_of alone would return true.
  if (entries_.empty()) return false;
  return std::ranges::all_of(ids, [&](const SegmentId& id) { return entries_.contains(id); });
}

void SegmentRegister::add(SegmentEntry entry) {
  const SegmentId id = entry.segment_id();
  // An id already present is overwritten, so a register never holds two entries for one segment.
  entries_.insert_or_assign(id, std::move(entry));
}

// Every committed segment starts at the same delete cursor, with its third member empty.
SegmentManager::SegmentManager(const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor) {
  auto registers = registers_.write_ignoring_poison();
  for (const SegmentMeta& meta : committed) registers->committed.add(SegmentEntry{meta, cursor, std::nullopt});
}

void SegmentManager::add_segment(SegmentEntry entry) {
  registers_.write_or_panic(kWriteLockText)->uncommitted.add(std::move(entry));
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  auto registers = registers_.read_or_panic(kReadLockText);
  std::vector<SegmentEntry> entries = registers->uncommitted.segment_entries();
  std::vector<SegmentEntry> committed = registers->committed.segment_entries();
  // Uncommitted entries come first, followed by committed ones, all read under one lock so both
  // come from the same state.
  entries.insert(entries.end(), std::make_move_iterator(committed.begin()), std::make_move_iterator(committed.end()));
  return entries;
}

// Registers is built fresh, so the uncommitted register ends up empty and exactly the given
// entries become committed; the previous pair is returned whole.
SegmentManager::Registers SegmentManager::commit(std::vector<SegmentEntry> entries) {
  Registers committed;
  for (SegmentEntry& entry : entries) committed.committed.add(std::move(entry));
  // The swap happens under one write lock, so readers never see a half-applied commit.
  return std::exchange(*registers_.write_or_panic(kWriteLockText), std::move(committed));
}

void SegmentManager::restore(Registers registers) {
  // The records replaced are released once the lock is: their last handles
  // deregister them, which need not hold up readers of the registers.
  Registers replaced = std::exchange(*registers_.write_or_panic(kWriteLockText), std::move(registers));
}

// Poisoning is ignored so this cannot panic, and the poison flag is cleared so later panicking
// accessors work again; the old registers are destroyed only after the lock scope closes.
void SegmentManager::clear() noexcept {
  Registers replaced;
  {
    auto registers = registers_.write_ignoring_poison();
    std::swap(*registers, replaced);
    registers_.clear_poison();
  }
}

// Committed entries whose every document is deleted are dropped first, e.g. max_doc 10 with 10
// deleted (or 0 with 0); the write lock is released before the read lock is taken, so another
// thread may change the registers in between.
std::vector<SegmentMeta> SegmentManager::committed_segment_metas() {
  {
    auto registers = registers_.write_or_panic(kWriteLockText);
    std::erase_if(registers->committed.entries(), [](const auto& item) {
      const SegmentMeta& meta = item.second.meta;
      return meta.num_deleted_docs() == meta.max_doc();
    });
  }
  auto registers = registers_.read_or_panic(kReadLockText);
  return registers->committed.get_mergeable_segments({});
}

// Committed metas come first, uncommitted second; ids being merged are left out of both.
std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::get_mergeable_segments(
    const std::set<SegmentId>& in_merge) const {
  auto registers = registers_.read_or_panic(kReadLockText);
  return {registers->committed.get_mergeable_segments(in_merge),
          registers->uncommitted.get_mergeable_segments(in_merge)};
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(const std::vector<SegmentId>& segment_ids) const {
  auto registers = registers_.read_or_panic(kReadLockText);
  const SegmentRegister* source = nullptr;
  // The uncommitted register is tried first; ids that span both registers are in neither on their
  // own, so the merge is refused.
  if (registers->uncommitted.contains_all(segment_ids)) {
    source = &registers->uncommitted;
  } else if (registers->committed.contains_all(segment_ids)) {
    source = &registers->committed;
  } else {
    return std::unexpected(EngineError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(segment_ids.size());
  // at() finds every id, since contains_all checked each one under this same read lock.
  for (const SegmentId& id : segment_ids) entries.push_back(source->entries().at(id));
  return entries;
}

Result<SegmentsStatus> SegmentManager::end_merge(const std::vector<SegmentId>& segment_ids,
                                                 std::optional<SegmentEntry> merged) {
  // The write lock covers the lookup, the erase and the add, so no reader sees the sources gone
  // without the merged entry.
  auto registers = registers_.write_or_panic(kWriteLockText);
  SegmentRegister* target = nullptr;
  SegmentsStatus status = SegmentsStatus::Uncommitted;
  if (registers->uncommitted.contains_all(segment_ids)) {
    target = &registers->uncommitted;
  } else if (registers->committed.contains_all(segment_ids)) {
    target = &registers->committed;
    status = SegmentsStatus::Committed;
  } else {
    return std::unexpected(EngineError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, and "
        "can happen after a rollback for instance."));
  }
  for (const SegmentId& id : segment_ids) target->entries().erase(id);
  // The merged entry joins the register its sources came from; with no merged entry the sources
  // are only removed.
  if (merged) target->add(std::move(*merged));
  return status;
}

// Each count takes its own read lock, so two calls may see different states.
size_t SegmentManager::num_uncommitted() const { return registers_.read_or_panic(kReadLockText)->uncommitted.len(); }
size_t SegmentManager::num_committed() const { return registers_.read_or_panic(kReadLockText)->committed.len(); }

}  // namespace quorlin
