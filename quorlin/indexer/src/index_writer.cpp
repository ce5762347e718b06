#include "quorlin/indexer/index_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quorlin/common/channel.h"
#include "quorlin/common/thread.h"
#include "quorlin/directory/gated_directory.h"
#include "quorlin/directory/lock.h"
#include "quorlin/index/segment.h"
#include "quorlin/indexer/add_operation.h"
#include "quorlin/indexer/delete_queue.h"
#include "quorlin/indexer/index_writer_status.h"
#include "quorlin/indexer/segment_writer.h"
#include "quorlin/indexer/stamper.h"
#include "quorlin/indexer/term_delete_applier.h"

namespace quorlin {

namespace detail {

struct IndexWriterState {
  // `index` works through `gate`.
  explicit IndexWriterState(const Index& index_in)
      : given(index_in),
        gate(index_in.directory().inner().box_clone()),
        index(index_in.with_directory(index_in.directory().with_inner(gate.box_clone()))) {}

  // The caller's handle, which index() hands out: it works on once the gate
  // is closed.
  Index given;
  // Closed at drop, before the lock is released (W6).
  GatedDirectory gate;
  Index index;
  IndexingComponents components;
  std::optional<DirectoryLock> directory_lock;
  DeleteQueue delete_queue;
  std::shared_ptr<Stamper> stamper;
  std::optional<SegmentUpdater> updater;
  std::optional<Sender<AddBatch>> operation_sender;
  std::shared_ptr<IndexWriterStatus> index_writer_status;
  std::vector<JoinHandle<Result<void>>> workers_join_handle;
  uint64_t memory_budget_per_worker = 0;
  uint64_t worker_id = 0;
  uint64_t num_threads = 0;
  // The error of a commit whose workers could not all be joined: the
  // documents of the failed ones are gone while their deletions stay
  // queued, so no later commit may apply those.
  std::optional<EngineError> failed_commit;
};

}  // namespace detail

namespace {

// `cause`: the display text of the error that killed the writer, so that a
// user learns what to mend (a full disk, a read-only folder).
EngineError killed_writer_error(std::string_view what, const std::optional<std::string>& cause = std::nullopt) {
  std::string text = std::string(what) + kKilledWriterSuffix;
  if (cause) text += " Cause: " + *cause;
  return EngineError::thread_error(std::move(text));
}

// The batches of a worker's channel, one looked at ahead, empty ones skipped.
class BatchLookahead {
 public:
  explicit BatchLookahead(Receiver<AddBatch> receiver) : receiver_(std::move(receiver)) {}

  // The next batch without taking it; null once the channel has ended.
  AddBatch* peek() {
    while (!next_) {
      std::optional<AddBatch> batch = receiver_.recv();
      if (!batch) return nullptr;
      if (!batch->empty()) next_ = std::move(batch);
    }
    return &*next_;
  }
  std::optional<AddBatch> next() {
    if (peek() == nullptr) return std::nullopt;
    return std::exchange(next_, std::nullopt);
  }

 private:
  Receiver<AddBatch> receiver_;
  std::optional<AddBatch> next_;
};

// What a worker owns for its life.
struct WorkerContext {
  Receiver<AddBatch> receiver;
  WorkerExitGuard guard;
  SegmentUpdater updater;
  DeleteCursor delete_cursor;
  uint64_t memory_budget = 0;
  Index index;
  IndexingComponents components;
};

// Deletions already queued for documents of the new segment, applied now so
// that the segment reaches the updater with its alive bitset.
Result<std::optional<BitSet>> apply_deletes(const DeleteApplier& deletes, const Segment& segment,
                                            DeleteCursor& cursor, const std::vector<Opstamp>& doc_opstamps) {
  if (cursor.get() == nullptr) return std::nullopt;
  QUORLIN_ASSERT_MSG(!doc_opstamps.empty(), "Empty DocOpstamp is forbidden");
  const Opstamp max_doc_opstamp = *std::ranges::max_element(doc_opstamps);
  return deletes.delete_in_new_segment(segment, cursor, doc_opstamps, max_doc_opstamp);
}

Result<void> index_batches(const WorkerContext& worker, const Segment& segment, BatchLookahead& batches,
                           DeleteCursor cursor) {
  std::unique_ptr<SegmentWriterInterface> writer =
      QUORLIN_TRY(worker.components.segment_writers->create(worker.memory_budget, segment));
  // A budget under the margin would wrap around and never close a segment;
  // it closes one after every batch instead.
  const uint64_t limit = worker.memory_budget > MEMORY_MARGIN_BYTES ? worker.memory_budget - MEMORY_MARGIN_BYTES : 0;
  while (std::optional<AddBatch> batch = batches.next()) {
    for (AddOperation& operation : *batch) QUORLIN_TRY(writer->add_document(std::move(operation)));
    if (writer->mem_usage() >= limit) break;
  }
  if (worker.updater.is_killed()) return {};  // the writer is being dropped: the segment is discarded
  const uint32_t max_doc = writer->max_doc();
  QUORLIN_ASSERT(max_doc > 0);
  const std::vector<Opstamp> doc_opstamps = QUORLIN_TRY(writer->finish());
  writer.reset();
  const Segment finished = segment.with_max_doc(max_doc);
  std::optional<BitSet> alive = QUORLIN_TRY(apply_deletes(*worker.components.deletes, finished, cursor, doc_opstamps));
  finished.meta().untrack_temp_docstore();
  SegmentEntry entry{finished.meta(), std::move(cursor), std::move(alive)};
  return worker.updater.schedule_add_segment(std::move(entry)).wait();
}

Result<void> indexing_worker_main(WorkerContext& worker) {
  while (true) {
    BatchLookahead batches(worker.receiver);
    const AddBatch* first = batches.peek();
    if (first == nullptr) {
      worker.guard.disarm();
      return {};
    }
    worker.delete_cursor.skip_to(first->front().opstamp);
    const Segment segment = worker.index.new_segment();
    QUORLIN_TRY(index_batches(worker, segment, batches, worker.delete_cursor));
  }
}

}  // namespace

IndexingComponents default_indexing_components() {
  return IndexingComponents{std::make_shared<const DefaultSegmentWriterFactory>(), make_term_delete_applier()};
}

IndexWriter::IndexWriter(std::unique_ptr<detail::IndexWriterState> state) : state_(std::move(state)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter::~IndexWriter() { drop(); }

Result<IndexWriter> IndexWriter::create(Index index, uint64_t num_threads, uint64_t memory_budget_per_worker,
                                        IndexingComponents components) {
  QUORLIN_ASSERT(components.segment_writers != nullptr && components.deletes != nullptr);
  auto lock = index.directory().acquire_lock(INDEX_WRITER_LOCK);
  if (!lock) return std::unexpected(EngineError::lock_failed(std::move(lock).error(), kIndexWriterLockBusyText));
  // Writers of other processes may have listed files since this index was opened.
  index.directory().merge_listed_on_disk();

  auto state = std::make_unique<detail::IndexWriterState>(index);
  state->directory_lock = std::move(*lock);
  auto [sender, receiver] = channel<AddBatch>(OPERATION_CHANNEL_CAPACITY);
  const IndexMeta meta = QUORLIN_TRY(state->index.load_metas());
  state->stamper = std::make_shared<Stamper>(meta.opstamp);
  state->updater = QUORLIN_TRY(SegmentUpdater::create(state->index, state->stamper, state->delete_queue.cursor(),
                                                      components.deletes));
  // W5: the updater now holds every segment of the last commit, so what
  // else is listed is a leftover of a failed writer, removed before this one
  // writes anything.
  state->updater->collect_garbage_and_wait();
  state->components = std::move(components);
  state->operation_sender = std::move(sender);
  state->index_writer_status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  state->memory_budget_per_worker = memory_budget_per_worker;
  state->num_threads = num_threads;

  IndexWriter writer(std::move(state));
  for (uint64_t i = 0; i < num_threads; ++i) QUORLIN_TRY(writer.add_indexing_worker());
  return writer;
}

Result<IndexWriter> IndexWriter::create(Index index, uint64_t num_threads, uint64_t memory_budget_per_worker) {
  return create(std::move(index), num_threads, memory_budget_per_worker, default_indexing_components());
}

Result<void> IndexWriter::add_indexing_worker() {
  detail::IndexWriterState& s = *state_;
  std::optional<Receiver<AddBatch>> receiver = s.index_writer_status->operation_receiver();
  if (!receiver) {
    return std::unexpected(EngineError::thread_error(
        "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance."));
  }
  WorkerContext worker{std::move(*receiver), WorkerExitGuard(s.index_writer_status), *s.updater,
                       s.delete_queue.cursor(),  s.memory_budget_per_worker,          s.index,
                       s.components};
  auto handle = spawn_thread(fmt::format("thrd-quorlin-index{}", s.worker_id), kIndexingWorkerStackSize,
                             [worker = std::move(worker)]() mutable {
                               Result<void> result = indexing_worker_main(worker);
                               if (!result) worker.guard.set_cause(result.error().to_string());
                               return result;
                             });
  // Not started: the worker's context, armed guard included, is gone already,
  // so the generation is dead.
  if (!handle) return std::unexpected(EngineError::from_io_error(std::move(handle).error()));
  ++s.worker_id;
  s.workers_join_handle.push_back(std::move(*handle));
  return {};
}

Result<Opstamp> IndexWriter::add_document(Document document) {
  detail::IndexWriterState& s = *state_;
  const Opstamp opstamp = s.stamper->stamp();
  AddBatch batch;
  batch.push_back(AddOperation{opstamp, std::move(document)});
  if (s.index_writer_status->is_alive() && s.operation_sender->send(std::move(batch))) return opstamp;
  return std::unexpected(killed_writer_error("An index writer was killed.", s.index_writer_status->cause()));
}

Opstamp IndexWriter::delete_term(const Term& term) {
  detail::IndexWriterState& s = *state_;
  auto target = s.components.deletes->target_for_term(s.index, term);
  const Opstamp opstamp = s.stamper->stamp();
  if (target) s.delete_queue.push(DeleteOperation{opstamp, std::move(*target)});
  return opstamp;
}

void IndexWriter::set_merge_policy(std::unique_ptr<MergePolicy> policy) {
  QUORLIN_ASSERT(policy != nullptr);
  state_->updater->set_merge_policy(std::shared_ptr<const MergePolicy>(std::move(policy)));
}

Result<void> IndexWriter::prepare_commit_join() {
  detail::IndexWriterState& s = *state_;
  auto [sender, receiver] = channel<AddBatch>(OPERATION_CHANNEL_CAPACITY);
  s.operation_sender = std::move(sender);  // the old generation's channel ends once drained
  s.index_writer_status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  std::vector<JoinHandle<Result<void>>> handles = std::exchange(s.workers_join_handle, {});
  for (auto& handle : handles) {
    auto joined = handle.join();
    Result<void> outcome = joined ? std::move(*joined)
                                  : Result<void>(std::unexpected(EngineError::thread_error(joined.error().debug())));
    if (outcome) outcome = add_indexing_worker();
    if (!outcome) {
      // The new generation has no worker to drain it: without this, additions
      // would block for good once the channel is full.
      s.index_writer_status->kill(outcome.error().to_string());
      return outcome;
    }
  }
  return {};
}

Result<Opstamp> IndexWriter::commit(std::optional<std::string> payload) {
  if (state_->failed_commit) return std::unexpected(*state_->failed_commit);
  if (auto joined = prepare_commit_join(); !joined) {
    state_->failed_commit = joined.error();
    return std::unexpected(std::move(joined).error());
  }
  const Opstamp commit_opstamp = state_->stamper->stamp();
  return state_->updater->schedule_commit(commit_opstamp, std::move(payload)).wait();
}

Result<void> IndexWriter::wait_merging_threads(IndexWriter writer) {
  detail::IndexWriterState& s = *writer.state_;
  s.operation_sender = channel<AddBatch>(1).first;
  std::vector<JoinHandle<Result<void>>> handles = std::exchange(s.workers_join_handle, {});
  for (auto& handle : handles) {
    auto joined = handle.join();
    if (!joined) return std::unexpected(killed_writer_error("Worker thread panicked."));
    if (!*joined) return std::unexpected(killed_writer_error("Worker thread failed."));
  }
  s.updater->merge_operations().wait_until_empty();
  return {};
}

void IndexWriter::drop() {
  if (!state_) return;
  detail::IndexWriterState& s = *state_;
  if (s.updater) s.updater->kill();
  s.operation_sender.reset();  // the workers' channel ends once drained; nothing to allocate
  for (auto& handle : std::exchange(s.workers_join_handle, {})) (void)handle.join();
  // The task thread would otherwise keep the updater's segment records for
  // a while after its last result was sent, and the next writer's collection
  // would spare the files of a failed commit that it then writes again.
  if (s.updater) s.updater->kill_and_wait();
  s.gate.close();
  s.directory_lock.reset();
  state_.reset();
}

const Index& IndexWriter::index() const { return state_->given; }
const SegmentUpdater& IndexWriter::segment_updater() const { return *state_->updater; }

}  // namespace quorlin
