// IndexWriter: the single writer of one index. It hands out opstamps,
// queues document additions on a bounded operation channel that its
// indexing workers ("thrd-quorlin-index" + number) drain into new segments,
// queues deletions on its DeleteQueue, and commits through its
// SegmentUpdater. At most one writer exists per index folder, across
// processes: it holds ".quorlin-writer.lock" for its whole life.
//
// Invariants (tests cite them):
//  W1. Opstamps increase by exactly one per add_document (failed or not),
//      per delete_term (queued or not), per commit and per merge
//      consideration; the first is the opstamp of the last commit.
//  W2. commit() joins every worker before it takes its opstamp: every
//      document added before it is in a segment the updater holds, and every
//      operation sent before it has a smaller opstamp.
//  W3. A worker failure kills its generation: add_document fails with the
//      killed-writer error, and the next commit returns the worker's error.
//  W4. Dropping the writer discards what was not committed and leaves
//      "meta.json" as the last commit wrote it.
//  W5. No leftover of a failed writer (a full disk, a kill) is in the way of
//      this one: before its first write it deletes every listed file that
//      neither the last commit nor a living segment of this process names.
//      A ".del" file is named by segment and opstamp, and opstamps count
//      again from the last commit, so a leftover one would refuse the same
//      deletions for good.
//  W6. Dropping the writer always returns: a lock that a failed task
//      poisoned, or a task or merge that failed, does not stop it. Once it
//      returns, its updater's task thread has ended, its registers are
//      empty and its folder is closed to changes: nothing of it creates,
//      replaces or deletes a file any more (a running merge's next change
//      fails, and its end registers nothing), so nothing it does meets a
//      writer that takes the lock after it, in this process or another.
//      Only a merge still running is left, until it ends. It holds the
//      updater's state, whose active meta names the files of the last
//      "meta.json" this writer wrote, and the records of its own input
//      segments and new segment; while they live, the collections of this
//      process's next writer spare their files. That is all they do to it:
//      they name files of commits already made, which that writer replaces
//      under new opstamps (above every one this writer gave them) and never
//      rewrites, or files of this writer's own new segments and of the
//      merge's segment, whose fresh ids no other writer uses. Those files
//      go at that writer's first collection after the merge ends.
//
// The segment writer and the application of deletes are plugged in through
// IndexingComponents; default_indexing_components() gives the engine's own.
//
// Owned by one thread (the indexing job's); add_document and delete_term may
// also be called from other threads. Move-only; the moved-from writer does
// nothing when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorlin/common/error.h"
#include "quorlin/index/index.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/indexer/delete_applier.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/segment_updater.h"
#include "quorlin/indexer/segment_writer_interface.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/term.h"

namespace quorlin {

// What the writer builds segments and applies deletes with. Both not null;
// shared with the workers and the segment updater.
struct IndexingComponents {
  std::shared_ptr<const SegmentWriterFactory> segment_writers;
  std::shared_ptr<const DeleteApplier> deletes;
};

// A SegmentWriter per segment (segment_writer.h) and the term delete
// applier (term_delete_applier.h).
IndexingComponents default_indexing_components();

// The suffix of the writer's thread errors.
inline constexpr const char* kKilledWriterSuffix =
    ". A worker thread encountered an error (io::Error most likely) or panicked.";
// Room left below a worker's budget when it decides to close a segment.
inline constexpr uint64_t MEMORY_MARGIN_BYTES = 1'000'000;
// The stack of an indexing worker: the thread library's usual default.
inline constexpr size_t kIndexingWorkerStackSize = 2 * 1024 * 1024;

namespace detail {
struct IndexWriterState;
}

class IndexWriter {
 public:
  // Takes ".quorlin-writer.lock", reads "meta.json", creates the updater
  // (default LogMergePolicy), deletes the files no commit names (W5; waits
  // while a reader holds ".quorlin-meta.lock") and starts `num_threads` workers, each with a
  // budget of `memory_budget_per_worker` bytes (a budget at or below
  // MEMORY_MARGIN_BYTES closes a segment after every batch).
  // Errors: LockFailed {LockBusy or the I/O error, kIndexWriterLockBusyText};
  // those of reading "meta.json"; the updater's thread errors; the I/O error
  // of a worker thread that cannot start. Whatever was built is released,
  // the lock file included.
  [[nodiscard]] static Result<IndexWriter> create(Index index, uint64_t num_threads,
                                                  uint64_t memory_budget_per_worker, IndexingComponents components);
  // create with default_indexing_components().
  [[nodiscard]] static Result<IndexWriter> create(Index index, uint64_t num_threads,
                                                  uint64_t memory_budget_per_worker);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) = delete;
  // Kills the updater, ends the workers' input, joins them ignoring their
  // results, ends the updater's task thread and empties its registers,
  // closes the writer's directory to changes, releases the lock (W6).
  // Uncommitted documents are lost. A running merge is not waited for; its
  // result is discarded. Never fails, whatever failed before.
  ~IndexWriter();

  // Installs `policy` (not null) in the updater.
  void set_merge_policy(std::unique_ptr<MergePolicy> policy);

  // Queues `document` with the next opstamp (blocking while 10,000 batches
  // wait). Result: the opstamp. Error: ThreadError "An index writer was
  // killed." + kKilledWriterSuffix when the generation is dead, followed by
  // " Cause: " and the display text of the worker's error when an error
  // killed it; the opstamp is consumed all the same.
  [[nodiscard]] Result<Opstamp> add_document(Document document);
  // Queues the deletion of every document holding `term` added before it.
  // A term whose field is not indexed queues nothing. Either way one opstamp
  // is taken, and returned.
  Opstamp delete_term(const Term& term);

  // Ends the current generation (joining its workers and starting new ones),
  // then has the updater commit. Result: the commit's opstamp. Errors: a
  // worker's error, ThreadError "Any { .. }" for a worker that stopped
  // abnormally, the commit task's error (SystemError "Segment updater
  // killed" among them; a failed sync of the folder after "meta.json" was
  // replaced leaves the commit in place, segment_updater.h U1). After a
  // worker's error, add_document fails with the killed-writer error and
  // every later commit with the same error as this one: the documents of
  // the failed workers are gone, and their deletions must not be applied
  // without them. The only use of such a writer is to drop it. `payload`
  // goes into "meta.json" with the commit (merges that end later keep it).
  [[nodiscard]] Result<Opstamp> commit(std::optional<std::string> payload = std::nullopt);

  // Ends the workers' input, joins them, waits until no merge is running,
  // and drops the writer. Errors: ThreadError "Worker thread panicked." /
  // "Worker thread failed." + kKilledWriterSuffix.
  [[nodiscard]] static Result<void> wait_merging_threads(IndexWriter writer);

  // The index the writer was created from (not the view it works through,
  // which the drop closes): copies stay full handles after the writer.
  const Index& index() const;
  // Works through the writer's view of the folder.
  const SegmentUpdater& segment_updater() const;

 private:
  explicit IndexWriter(std::unique_ptr<detail::IndexWriterState> state);
  [[nodiscard]] Result<void> add_indexing_worker();
  [[nodiscard]] Result<void> prepare_commit_join();
  void drop();

  std::unique_ptr<detail::IndexWriterState> state_;  // null once moved from or dropped
};

}  // namespace quorlin
