// SegmentUpdater: the one place where the segments of an index writer
// change. Finished segments and commits become tasks on its single
// "segment_updater" thread, so they run one at a time in queue order; a
// commit moves every segment to the committed register, writes "meta.json",
// collects unreferenced files and considers merges. Merges proposed by the
// installed MergePolicy become tracked MergeOperations started on the four
// "merge_thread_" threads.
//
// Invariants (tests cite them):
//  U1. "meta.json" is written only by the task thread, whole, through the
//      directory's atomic write. The active meta and a commit's registers,
//      and so the collection, follow what the file names: a write that
//      failed before the replacement leaves them as they were; one that
//      failed after it (the folder's sync) makes the new meta active and
//      keeps the commit's registers, though the commit still answers its
//      error.
//  U2. A commit reports its opstamp only after "meta.json" names it: a commit
//      that runs after kill() reports "Segment updater killed" and writes
//      nothing.
//  U3. After kill() nothing new is queued: every scheduling fails at once
//      with "Segment updater killed", and a segment handed in is dropped.
//  U4. A commit that fails while applying deletes changes no register and
//      leaves "meta.json" as it was.
//  U5. No exception ends a thread of either pool: a task or merge that
//      throws fails its own result only, so commits and waits for merges
//      always get an answer.
//  U6. "meta.json" names a merged segment only once every file of it is
//      written. A merge that fails, or ends after kill(), leaves "meta.json"
//      as it was; its partial files are collected at once (after kill(), by
//      the next writer as it starts).
//
// A cheap handle: copies share one state, which lives until the last handle
// (every queued task holds one) is gone; its threads end then. Thread-safe.
// Lock order: none of its locks is held while another is taken.
#pragma once

#include <cxxabi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorlin/common/error.h"
#include "quorlin/common/future_result.h"
#include "quorlin/index/index.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/indexer/delete_applier.h"
#include "quorlin/indexer/merge_operation.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/segment_entry.h"
#include "quorlin/indexer/segment_manager.h"
#include "quorlin/indexer/stamper.h"

namespace quorlin {

class SegmentUpdater;

// Runs one merge on a merge thread: the updater, copies of the merged
// segments' entries (in the operation's order) and the operation, which
// stays registered until the runner lets it go. Result: the merged
// segment's meta, none when nothing was written, or the merge's error.
using MergeRunner = std::function<Result<std::optional<SegmentMeta>>(const SegmentUpdater&,
                                                                     std::vector<SegmentEntry>, MergeOperation)>;

namespace detail {
struct SegmentUpdaterState;

// The error of a task or merge that threw: SystemError "<failure_text>
// (<the exception's text>)". Call inside a catch block.
EngineError task_exception_error(std::string_view failure_text);

// Runs `body` (returning Result<T>); whatever it throws becomes
// task_exception_error(failure_text), so that its waiter learns why.
template <class T, class F>
Result<T> run_task_body(F& body, std::string_view failure_text) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return std::unexpected(task_exception_error(failure_text));
  }
}
}  // namespace detail

class SegmentUpdater {
 public:
  // The failure text of every handle of the task thread.
  static constexpr const char* kFutureFailureText =
      "A segment_updater future did not succeed. This should never happen.";

  // Loads the committed segments of "meta.json" (each with a copy of
  // `delete_cursor`), starts the task thread "segment_updater" and the merge
  // threads "merge_thread_0" to "merge_thread_3", reads "meta.json" again as
  // the active meta, and installs the default LogMergePolicy.
  // Errors: those of reading "meta.json"; SystemError "Failed to spawn
  // segment updater thread" / "Failed to spawn segment merging thread".
  [[nodiscard]] static Result<SegmentUpdater> create(Index index, std::shared_ptr<Stamper> stamper,
                                                     const DeleteCursor& delete_cursor,
                                                     std::shared_ptr<const DeleteApplier> deletes);

  // Marks the updater killed (never cleared).
  void kill() const;
  // Kills the updater, lets the task thread end the tasks already queued
  // (they see the kill) and stops it, then empties both registers (a
  // poisoned lock too): once it returns, no task of this updater runs and
  // its registers name no segment. The active meta keeps its records while
  // the state lives: a running merge goes on holding it (index_writer.h,
  // W6), and its end fails with "Segment updater killed". Never panics.
  // Not on the task thread.
  void kill_and_wait() const;
  bool is_killed() const;

  std::shared_ptr<const MergePolicy> get_merge_policy() const;
  // A consideration already running keeps the policy it took.
  void set_merge_policy(std::shared_ptr<const MergePolicy> policy) const;
  // Installs the function that runs merges (merge_task unless replaced);
  // without one a started merge releases its operation at once and its
  // handle yields "Merge operation failed.".
  void set_merge_runner(MergeRunner runner) const;

  // Deletes, on the task thread, the managed files that no living segment
  // meta names, and waits for it to end. The outcome is ignored: a file that
  // stays is tried again after the next commit. Nothing once killed.
  void collect_garbage_and_wait() const;

  // The meta last written by this updater (or read at its creation); holders
  // keep theirs across later saves.
  std::shared_ptr<const IndexMeta> load_meta() const;

  // Queues `task` on the task thread. Killed: a ready SystemError "Segment
  // updater killed" and the task is dropped unrun. A task that throws
  // (anything) yields SystemError "<kFutureFailureText> (<what it threw>)"
  // and the thread goes on with the next task.
  template <class T>
  FutureResult<T> schedule_task(std::move_only_function<Result<T>()> task) const;

  // Registers a finished segment as uncommitted, then considers merges.
  FutureResult<void> schedule_add_segment(SegmentEntry entry) const;
  // Applies every segment's deletes up to `opstamp`, commits every segment,
  // writes "meta.json" with `opstamp` and `payload`, collects unreferenced
  // files (result ignored) and considers merges. Result: `opstamp`, the
  // first error of the delete step or the write (U1 for what stays), or
  // "Segment updater killed" (also when the kill came after the task was
  // queued).
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload) const;

  // On the task thread: asks the policy for candidates among the mergeable
  // uncommitted, then committed segments and starts a merge per candidate.
  // Takes one opstamp from the stamper every time.
  void consider_merge_options() const;
  // Starts `operation` (non-empty, else a panic "Segment_ids cannot be
  // empty.") on the merge threads. Error in the handle: "Segment updater
  // killed" (nothing started); InvalidArgument when
  // its segments are not all in one register; the merge's error, or
  // SystemError "Merge operation failed. (<what it threw>)" for a merge that
  // threw. After a failed merge, unused files are collected on the task
  // thread.
  FutureResult<std::optional<SegmentMeta>> start_merge(MergeOperation operation) const;

  // The merge runner installed by create, on a merge thread: brings the
  // entries' deletes up to the operation's target opstamp, writes their
  // alive documents into one new segment with the Merger, then has
  // end_merge put it in place of the merged segments. Result: the new
  // segment's meta; none when no document was alive (no segment is written,
  // the merged segments are still removed). Errors: those of applying
  // deletes, of the Merger, of the serializer and of end_merge; the
  // registers then keep the merged segments (except after a failed
  // "meta.json" write, see end_merge).
  static Result<std::optional<SegmentMeta>> merge_task(const SegmentUpdater& updater,
                                                       std::vector<SegmentEntry> entries, MergeOperation operation);
  // On a merge thread: runs the end of `operation` on the task thread and
  // waits for it. There, a delete committed while the merge ran is applied
  // to `merged`; the merged segments leave whichever register holds them
  // all and `merged` (if any) enters it; for committed segments "meta.json"
  // is rewritten with the active meta's opstamp and payload; then merges
  // are considered and unused files collected. The operation is released
  // last. Result: the merged meta (none without `merged`). Errors: "Segment
  // updater killed" (nothing changes); applying the deletes (nothing
  // changes); InvalidArgument "The segments that were merged could not be
  // found in the SegmentManager. ..." (the merged segment is dropped); the
  // "meta.json" write (the registers are already updated; U1 for the active
  // meta).
  [[nodiscard]] Result<std::optional<SegmentMeta>> end_merge(MergeOperation operation,
                                                             std::optional<SegmentEntry> merged) const;

  // On the task thread: writes "meta.json" for the committed segments
  // (largest max_doc first) and makes it the active meta. Killed: success,
  // nothing written. Errors: the write's; the active meta changes only when
  // the error says the file was replaced (U1).
  [[nodiscard]] Result<void> save_metas(Opstamp opstamp, std::optional<std::string> payload) const;

  // Test seam for races with a task's last moments: the task or merge
  // running on the calling thread (one of an updater's threads), once it has
  // returned and sent its result, keeps its thread and all it holds until
  // release_held_tasks_for_test, until its pool is stopped or until another
  // task is queued there. Nothing on any other thread.
  static void hold_running_task_for_test();
  static void release_held_tasks_for_test();
  // Calls release_held_tasks_for_test when it goes, however a test's scope
  // ends.
  struct HeldTasksReleaseForTest {
    HeldTasksReleaseForTest() = default;
    HeldTasksReleaseForTest(const HeldTasksReleaseForTest&) = delete;
    HeldTasksReleaseForTest& operator=(const HeldTasksReleaseForTest&) = delete;
    ~HeldTasksReleaseForTest() { release_held_tasks_for_test(); }
  };

  const Index& index() const;
  const DeleteApplier& deletes() const;
  const MergeOperationInventory& merge_operations() const;
  const SegmentManager& segment_manager() const;

 private:
  explicit SegmentUpdater(std::shared_ptr<detail::SegmentUpdaterState> state) : state_(std::move(state)) {}
  // Queues a type-erased task: false when killed (the task is dropped).
  bool spawn_task(std::move_only_function<void()> task) const;
  // Whether "meta.json" was written (false when killed), as save_metas.
  [[nodiscard]] std::expected<bool, AtomicWriteError> save_metas_if_alive(Opstamp opstamp,
                                                                          std::optional<std::string> payload) const;
  Result<Opstamp> commit_task(Opstamp opstamp, std::optional<std::string> payload) const;
  Result<void> end_merge_task(const MergeOperation& operation, std::optional<SegmentEntry> merged) const;
  // On the task thread: deletes the managed files that no living segment
  // meta names (running merges' new segments are living); the outcome is
  // ignored.
  void collect_garbage() const;
  // Queues collect_garbage (nothing once killed): a failed merge's partial
  // files go now, not at a next commit that may never come.
  void collect_after_failed_merge() const;

  std::shared_ptr<detail::SegmentUpdaterState> state_;  // never null
};

inline constexpr const char* kSegmentUpdaterKilledText = "Segment updater killed";

template <class T>
FutureResult<T> SegmentUpdater::schedule_task(std::move_only_function<Result<T>()> task) const {
  if (is_killed()) return FutureResult<T>(std::unexpected(EngineError::system_error(kSegmentUpdaterKilledText)));
  auto [future, sender] = FutureResult<T>::create(kFutureFailureText);
  const bool queued = spawn_task([updater = *this, task = std::move(task), sender = std::move(sender)]() mutable {
    // A waiter that left does not stop the task's effects.
    (void)sender.send(detail::run_task_body<T>(task, kFutureFailureText));
  });
  if (!queued) return FutureResult<T>(std::unexpected(EngineError::system_error(kSegmentUpdaterKilledText)));
  return std::move(future);
}

}  // namespace quorlin
