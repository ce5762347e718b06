/*
 * Runs the segment bookkeeping of an index writer. A single-thread task pool runs segment
 * additions, commits, merge endings and collections one at a time, while a four-thread pool runs
 * merges. All state lives in one shared SegmentUpdaterState, so every SegmentUpdater copy captured
 * by a task works on the same registers, meta and pools. A commit advances each segment's deletes,
 * swaps the registers, writes meta.json, then collects unused files and considers merges. A merge
 * runs the configured runner on the merge pool and ends through an updater task, which moves the
 * registers and rewrites the metas when the merged segments were committed. Once killed, no new
 * task or merge starts.
 */
#include "quorlin/indexer/segment_updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "quorlin/directory/managed_directory.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/log_merge_policy.h"
#include "task_pool.h"

namespace quorlin {

namespace detail {

// Shared by every copy of the updater and by the tasks that capture one; it lives as long as the
// last of them.
struct SegmentUpdaterState {
  SegmentUpdaterState(Index index_in, std::shared_ptr<Stamper> stamper_in, std::shared_ptr<const DeleteApplier> deletes_in,
                      const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor)
      : index(std::move(index_in)),
        stamper(std::move(stamper_in)),
        deletes(std::move(deletes_in)),
        segment_manager(committed, cursor) {}

  Index index;
  std::shared_ptr<Stamper> stamper;
  std::shared_ptr<const DeleteApplier> deletes;
  SegmentManager segment_manager;
  // The meta last written by this updater, or the one loaded at creation; readers get a shared
  // snapshot that stays valid after it is replaced.
  RwLock<std::shared_ptr<const IndexMeta>> active_meta;
  RwLock<std::shared_ptr<const MergePolicy>> merge_policy;
  RwLock<MergeRunner> merge_runner;
  MergeOperationInventory merge_operations;
  // Set once by kill and never cleared.
  std::atomic<bool> killed{false};
  // Declared last: destroyed first, so queued tasks still see the rest.
  std::unique_ptr<TaskPool> merge_pool;
  std::unique_ptr<TaskPool> task_pool;
};

// Appends the text of the exception in flight, in parentheses, to the given text.
EngineError task_exception_error(std::string_view failure_text) {
  return EngineError::system_error(fmt::format("{} ({})", failure_text, current_exception_text()));
}

}  // namespace detail

namespace {
constexpr const char* kMergeFailureText = "Merge operation failed.";
// Panic text used for every poisoned lock of the updater state.
constexpr const char* kPoisonedText = "called `Result::unwrap()` on an `Err` value";
}  // namespace

// The committed metas seed the segment manager before the pools exist; the active meta is loaded
// after both pools start, and any failure drops the state along with its pools.
Result<SegmentUpdater> SegmentUpdater::create(Index index, std::shared_ptr<Stamper> stamper,
                                              const DeleteCursor& delete_cursor,
                                              std::shared_ptr<const DeleteApplier> deletes) {
  const std::vector<SegmentMeta> committed = QUORLIN_TRY(index.searchable_segment_metas());
  auto state = std::make_shared<detail::SegmentUpdaterState>(std::move(index), std::move(stamper), std::move(deletes),
                                                              committed, delete_cursor);
  // One thread, so the updater's tasks never run concurrently with each other.
  auto task_pool = detail::TaskPool::create(1, [](size_t) { return std::string("segment_updater"); });
  if (!task_pool) return std::unexpected(EngineError::system_error("Failed to spawn segment updater thread"));
  state->task_pool = std::move(*task_pool);
  // At most four merges run at once.
  auto merge_pool = detail::TaskPool::create(4, [](size_t i) { return fmt::format("merge_thread_{}", i); });
  if (!merge_pool) return std::unexpected(EngineError::system_error("Failed to spawn segment merging thread"));
  state->merge_pool = std::move(*merge_pool);
  IndexMeta active = QUORLIN_TRY(state->index.load_metas());
  *state->active_meta.write_ignoring_poison() = std::make_shared<const IndexMeta>(std::move(active));
  *state->merge_policy.write_ignoring_poison() = std::make_shared<const LogMergePolicy>();
  *state->merge_runner.write_ignoring_poison() = &SegmentUpdater::merge_task;
  return SegmentUpdater(std::move(state));
}

// Release here pairs with the acquire in is_killed, so a thread that sees the flag also sees what
// came before the kill.
void SegmentUpdater::kill() const { state_->killed.store(true, std::memory_order_release); }
bool SegmentUpdater::is_killed() const { return state_->killed.load(std::memory_order_acquire); }

std::shared_ptr<const MergePolicy> SegmentUpdater::get_merge_policy() const {
  return *state_->merge_policy.read_or_panic(kPoisonedText);
}
void SegmentUpdater::set_merge_policy(std::shared_ptr<const MergePolicy> policy) const {
  *state_->merge_policy.write_or_panic(kPoisonedText) = std::move(policy);
}
void SegmentUpdater::set_merge_runner(MergeRunner runner) const {
  *state_->merge_runner.write_or_panic(kPoisonedText) = std::move(runner);
}

// Callers keep the snapshot they got even after a later save replaces it.
std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  return *state_->active_meta.read_or_panic(kPoisonedText);
}

void SegmentUpdater::hold_running_task_for_test() { detail::TaskPool::hold_running_task_for_test(); }
void SegmentUpdater::release_held_tasks_for_test() { detail::TaskPool::release_held_tasks_for_test(); }

const Index& SegmentUpdater::index() const { return state_->index; }
const DeleteApplier& SegmentUpdater::deletes() const { return *state_->deletes; }
const MergeOperationInventory& SegmentUpdater::merge_operations() const { return state_->merge_operations; }
const SegmentManager& SegmentUpdater::segment_manager() const { return state_->segment_manager; }

// Returns false after a kill or when the pool refuses the task.
bool SegmentUpdater::spawn_task(std::move_only_function<void()> task) const {
  if (is_killed()) return false;
  return state_->task_pool->spawn(std::move(task));
}

// The kill comes first so no new task is accepted, then the updater thread is joined so running
// tasks finish, and only then are the registers cleared; the merge pool is not joined here.
void SegmentUpdater::kill_and_wait() const {
  kill();
  state_->task_pool->close_and_join();
  state_->segment_manager.clear();
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) const {
  // The task owns the entry; considering merges right after the add lets the new segment join a
  // merge at once.
  return schedule_task<void>([updater = *this, entry = std::move(entry)]() mutable -> Result<void> {
    updater.state_->segment_manager.add_segment(std::move(entry));
    updater.consider_merge_options();
    return {};
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp, std::optional<std::string> payload) const {
  return schedule_task<Opstamp>([updater = *this, opstamp, payload = std::move(payload)]() mutable {
    return updater.commit_task(opstamp, std::move(payload));
  });
}

Result<Opstamp> SegmentUpdater::commit_task(Opstamp opstamp, std::optional<std::string> payload) const {
  // Entries from both registers are taken, and all of them become committed below.
  std::vector<SegmentEntry> entries = state_->segment_manager.segment_entries();
  for (SegmentEntry& entry : entries) {
    const Segment segment = state_->index.segment(entry.meta);
    // Each segment's deletes are advanced up to this opstamp; the first failure returns before the
    // registers are touched.
    QUORLIN_TRY(advance_segment_deletes(*state_->deletes, segment, entry, opstamp));
  }
  {
    SegmentManager::Registers before = state_->segment_manager.commit(std::move(entries));
    // The registers are swapped first because the save reads the committed metas from them; the
    // save yields false when killed, true once written.
    std::expected<bool, AtomicWriteError> written = save_metas_if_alive(opstamp, std::move(payload));
    if (!written && written.error().replaced()) {
      // "meta.json" names this commit, though it may not last a power cut:
      // its records stay, or a collection would delete files the file names.
      // Its durability unknown, it is not reported as done.
      return std::unexpected(EngineError(std::move(written).error()));
    }
    if (!written || !*written) {
      // Not committed: the registers must not name this commit's delete
      // files, which a later commit at the same opstamp writes again.
      state_->segment_manager.restore(std::move(before));
      if (!written) return std::unexpected(EngineError(std::move(written).error()));
      // Reporting the opstamp of a commit that wrote nothing would tell the
      // writer its documents are durable when they are not.
      return std::unexpected(EngineError::system_error(kSegmentUpdaterKilledText));
    }
    // `before` goes here: its records would keep the files this commit
    // replaced from the collection.
  }
  // Collection comes before considering merges; committed candidates now carry this commit's
  // opstamp, read from the new active meta.
  collect_garbage();
  consider_merge_options();
  return opstamp;
}

// A kill counts as success here, with nothing written.
Result<void> SegmentUpdater::save_metas(Opstamp opstamp, std::optional<std::string> payload) const {
  QUORLIN_TRY(save_metas_if_alive(opstamp, std::move(payload)));
  return {};
}

std::expected<bool, AtomicWriteError> SegmentUpdater::save_metas_if_alive(Opstamp opstamp,
                                                                        std::optional<std::string> payload) const {
  // Killed: nothing is written and the active meta stays as it was.
  if (is_killed()) return false;
  // This also drops fully deleted committed segments from the registers.
  std::vector<SegmentMeta> segments = state_->segment_manager.committed_segment_metas();
  // Largest segments come first and ties keep register order, e.g. max_docs 5, 20, 5 become 20, 5,
  // 5.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  IndexMeta meta{state_->index.settings(), std::move(segments), state_->index.schema(), opstamp, std::move(payload)};
  const std::unique_ptr<Directory> directory = state_->index.directory().box_clone();
  AtomicWriteResult written = write_meta_json(meta, *directory);
  // A failure that is not `replaced` leaves the active meta as it was; a `replaced` failure still
  // installs the new meta, then reports the error.
  if (!written && !written.error().replaced()) return std::unexpected(std::move(written).error());
  *state_->active_meta.write_or_panic(kPoisonedText) = std::make_shared<const IndexMeta>(std::move(meta));
  if (!written) return std::unexpected(std::move(written).error());
  return true;
}

void SegmentUpdater::consider_merge_options() const {
  const std::set<SegmentId> in_merge = state_->merge_operations.segment_in_merge();
  auto [committed, uncommitted] = state_->segment_manager.get_mergeable_segments(in_merge);
  const std::shared_ptr<const MergePolicy> policy = get_merge_policy();
  // Uncommitted candidates carry the stamper's current opstamp, and committed ones the last
  // committed opstamp.
  const Opstamp current_opstamp = state_->stamper->stamp();
  std::vector<MergeOperation> operations;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted))
    operations.emplace_back(state_->merge_operations, current_opstamp, std::move(candidate.segment_ids));
  const Opstamp commit_opstamp = load_meta()->opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed))
    operations.emplace_back(state_->merge_operations, commit_opstamp, std::move(candidate.segment_ids));
  // Nobody waits for these: a merge that cannot start or that fails leaves
  // its segments as they were, mergeable again at the next consideration.
  for (MergeOperation& operation : operations) (void)start_merge(std::move(operation));
}

Result<std::optional<SegmentMeta>> SegmentUpdater::end_merge(MergeOperation operation,
                                                             std::optional<SegmentEntry> merged) const {
  std::optional<SegmentMeta> merged_meta;
  // The meta is copied before the entry moves into the task, so it can be returned after the wait.
  if (merged) merged_meta = merged->meta;
  FutureResult<void> ended = schedule_task<void>(
      [updater = *this, operation = std::move(operation), merged = std::move(merged)]() mutable -> Result<void> {
        Result<void> result = updater.end_merge_task(operation, std::move(merged));
        // Released only now: the consideration inside the task still counts
        // the merged ids as held.
        { MergeOperation released = std::move(operation); }
        return result;
      });
  // Blocks the caller until the updater thread has ended the merge.
  QUORLIN_TRY(std::move(ended).wait());
  return merged_meta;
}

Result<void> SegmentUpdater::end_merge_task(const MergeOperation& operation, std::optional<SegmentEntry> merged) const {
  if (merged) {
    // E.g. a cursor whose next delete has opstamp 7 with a commit at 10 is advanced to 10; an
    // empty cursor or one at 10 or later is left alone.
    const Opstamp committed_opstamp = load_meta()->opstamp;
    DeleteCursor cursor = merged->delete_cursor;
    // A commit since the merge's deletes were applied may have deleted
    // documents the merged segment still holds.
    if (const DeleteOperation* next = cursor.get(); next != nullptr && next->opstamp < committed_opstamp) {
      const Segment segment = state_->index.segment(merged->meta);
      QUORLIN_TRY(advance_segment_deletes(*state_->deletes, segment, *merged, committed_opstamp));
    }
  }
  {
    // Released before the collection: the previous meta names the merged
    // segments, whose files it would keep.
    const std::shared_ptr<const IndexMeta> previous = load_meta();
    const SegmentsStatus status =
        QUORLIN_TRY(state_->segment_manager.end_merge(operation.segment_ids(), std::move(merged)));
    // A committed merge rewrites meta.json at the previous opstamp and payload, so the new segment
    // list is recorded without a new commit; an uncommitted merge waits for the next commit.
    if (status == SegmentsStatus::Committed) QUORLIN_TRY(save_metas(previous->opstamp, previous->payload));
  }
  // Merges are considered before collecting, unlike a commit.
  consider_merge_options();
  collect_garbage();
  return {};
}

// The result is ignored, and the files in use are read only when the collection asks for them.
void SegmentUpdater::collect_garbage() const {
  const Index& index = state_->index;
  (void)collect_unused_files(index.directory(), [&index] { return index.segment_files_in_use(); });
}

// Runs on the updater thread so it never overlaps a commit, and waits for it; errors are ignored.
void SegmentUpdater::collect_garbage_and_wait() const {
  (void)schedule_task<void>([updater = *this]() -> Result<void> {
    updater.collect_garbage();
    return {};
  }).wait();
}

// Queued without waiting, because it is called from a merge thread after a failed merge.
void SegmentUpdater::collect_after_failed_merge() const {
  (void)schedule_task<void>([updater = *this]() -> Result<void> {
    updater.collect_garbage();
    return {};
  });
}

FutureResult<std::optional<SegmentMeta>> SegmentUpdater::start_merge(MergeOperation operation) const {
  // An empty id list is rejected by assertion, not by an error result.
  QUORLIN_ASSERT_MSG(!operation.segment_ids().empty(), "Segment_ids cannot be empty.");
  auto killed = [] {
    return FutureResult<std::optional<SegmentMeta>>(
        std::unexpected(EngineError::system_error(kSegmentUpdaterKilledText)));
  };
  // A merge started after the kill would write into a folder whose lock its
  // writer may have released.
  if (is_killed()) return killed();
  // The entries are copied under a read lock, and the call fails unless one register holds every
  // id.
  auto entries = state_->segment_manager.start_merge(operation.segment_ids());
  if (!entries) return FutureResult<std::optional<SegmentMeta>>(std::unexpected(std::move(entries).error()));
  auto [future, sender] = FutureResult<std::optional<SegmentMeta>>::create(kMergeFailureText);
  // The runner is copied now, so a later set_merge_runner does not affect this merge.
  MergeRunner runner = *state_->merge_runner.read_or_panic(kPoisonedText);
  const bool spawned = state_->merge_pool->spawn([updater = *this, runner = std::move(runner),
                                                  entries = std::move(*entries), operation = std::move(operation),
                                                  sender = std::move(sender)]() mutable {
    if (!runner) return;  // the operation and the sender are released: the waiter learns the merge failed
    // A runner that throws has released the operation while unwinding, so
    // its segments are mergeable again.
    auto run = [&] { return runner(updater, std::move(entries), std::move(operation)); };
    // Success or failure, the result reaches the waiter through the sender.
    Result<std::optional<SegmentMeta>> result =
        detail::run_task_body<std::optional<SegmentMeta>>(run, kMergeFailureText);
    // After a failure, a collection is queued on the updater thread.
    if (!result) updater.collect_after_failed_merge();
    (void)sender.send(std::move(result));
  });
  // A pool that refuses the task is reported as a kill; the refused task and its sender are
  // dropped.
  if (!spawned) return killed();
  return std::move(future);
}

}  // namespace quorlin
