/*
 * Exercises SegmentUpdater against FakeIndexing: finished segments are registered by scheduled
 * adds, and commits write "meta.json", run the delete queue's passes and collect stray files. Each
 * test builds an UpdaterFixture, which wires an index, a Stamper, a DeleteQueue cursor and the
 * fake delete hook into one updater. Scheduled tasks run one after another on the
 * "segment_updater" thread. block_task_thread and release hold that thread so that later calls
 * such as kill() land between scheduling and running. Merge tests install policies and runners
 * that record what each consideration offers and starts, then wait for the merge operations to
 * drain.
 */
#include "quorlin/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>

#include "indexing_fakes.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/indexer/log_merge_policy.h"
#include "quorlin/testing/faulty_directory.h"

namespace quorlin {
namespace {

using testing::FakeIndexing;

struct UpdaterFixture {
  // The members initialise in declaration order, so fake exists before create_index and queue
  // exists before the body takes its cursor.
  UpdaterFixture() : index(fake.create_index()), stamper(std::make_shared<Stamper>(0)) {
    auto created = SegmentUpdater::create(index, stamper, queue.cursor(), fake.deletes);
    QUORLIN_ASSERT(created.has_value());
    updater.emplace(std::move(*created));
  }

  // A finished segment of `max_doc` documents with keys "k0".."k<n-1>".
  SegmentEntry finished_segment(uint32_t max_doc) {
    // Registers keys k0..k<max_doc-1> under the segment id; a max_doc of 3 gives k0, k1, k2. A
    // FakeTarget key then deletes that document from each segment holding it.
    const Segment segment = index.new_segment().with_max_doc(max_doc);
    // The keys map is shared with the fake delete passes that run on the updater's thread, hence
    // the lock.
    std::lock_guard lock(fake.keys->mutex);
    auto& keys = fake.keys->keys[segment.id()];
    for (uint32_t i = 0; i < max_doc; ++i) keys.push_back(fmt::format("k{}", i));
    segment.meta().untrack_temp_docstore();
    return SegmentEntry{segment.meta(), queue.cursor(), std::nullopt};
  }
  // Waits for the add, so the segment is registered and its merge consideration has run before the
  // next step.
  void add(uint32_t max_doc) { ASSERT_TRUE(updater->schedule_add_segment(finished_segment(max_doc)).wait()); }
  // Installs NoMergePolicy, then adds `count` one-document segments.
  void add_without_merges(int count) {
    // Installed first so that later considerations start no merges. A count of 0 only installs the
    // policy.
    updater->set_merge_policy(std::make_shared<NoMergePolicy>());
    for (int i = 0; i < count; ++i) add(1);
  }
  // An operation over every uncommitted segment.
  MergeOperation merge_of_uncommitted(Opstamp target) const {
    std::vector<SegmentId> ids;
    // The second member of the pair is the uncommitted register.
    for (const SegmentMeta& meta : updater->segment_manager().get_mergeable_segments({}).second) ids.push_back(meta.id());
    return MergeOperation(updater->merge_operations(), target, std::move(ids));
  }

  // Holds the task thread until release() is called.
  void block_task_thread() {
    (void)updater->schedule_task<void>([gate = gate.get_future().share()]() -> Result<void> {
      gate.wait();
      return {};
    });
  }
  // Must be called once per fixture, because setting a promise a second time throws.
  void release() { gate.set_value(); }

  std::vector<uint32_t> meta_json_max_docs() const {
    std::vector<uint32_t> max_docs;
    // Reads "meta.json" back through a fresh open, so it sees what is on disk and not the
    // updater's in-memory meta.
    const IndexMeta meta = *fake.open_index().load_metas();
    for (const SegmentMeta& segment : meta.segments) max_docs.push_back(segment.max_doc());
    return max_docs;
  }

  FakeIndexing fake;
  Index index;
  DeleteQueue queue;
  std::shared_ptr<Stamper> stamper;
  std::optional<SegmentUpdater> updater;
  std::promise<void> gate;
};

TEST(SegmentUpdater, CommitWritesSegmentsLargestFirst) {
  UpdaterFixture f;
  // Added out of size order on purpose: the commit must still list the segments as 30, 20, 10.
  f.add(10);
  f.add(30);
  f.add(20);
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 3u);
  auto opstamp = f.updater->schedule_commit(42, std::nullopt).wait();
  ASSERT_TRUE(opstamp) << opstamp.error();
  EXPECT_EQ(*opstamp, 42u);
  EXPECT_EQ(f.meta_json_max_docs(), (std::vector<uint32_t>{30, 20, 10}));
  EXPECT_EQ(f.fake.open_index().load_metas()->opstamp, 42u);
  EXPECT_EQ(f.updater->load_meta()->opstamp, 42u);
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 0u);
  EXPECT_EQ(f.updater->segment_manager().num_committed(), 3u);
}

TEST(SegmentUpdater, EmptyCommitAndPayload) {
  UpdaterFixture f;
  // The payload is written into "meta.json". The next commit, with nullopt, must clear it rather
  // than keep "note".
  ASSERT_TRUE(f.updater->schedule_commit(7, std::string("note")).wait());
  const IndexMeta meta = *f.fake.open_index().load_metas();
  EXPECT_TRUE(meta.segments.empty());
  EXPECT_EQ(meta.opstamp, 7u);
  EXPECT_EQ(meta.payload, "note");
  ASSERT_TRUE(f.updater->schedule_commit(8, std::nullopt).wait());
  EXPECT_EQ(f.fake.open_index().load_metas()->payload, std::nullopt);
}

TEST(SegmentUpdater, FullyDeletedSegmentLeavesTheMeta) {
  UpdaterFixture f;
  f.add(2);
  f.add(5);
  ASSERT_TRUE(f.updater->schedule_commit(3, std::nullopt).wait());
  // Every fake segment holds k0 and k1, so this delete at opstamp 4 hits both segments.
  for (const char* key : {"k0", "k1"}) f.queue.push({4, std::make_shared<testing::FakeTarget>(key)});
  ASSERT_TRUE(f.updater->schedule_commit(5, std::nullopt).wait());
  // Both documents of the 2-document segment are gone; the 5-document one keeps 3.
  const IndexMeta meta = *f.fake.open_index().load_metas();
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 5u);
  // Two deleted documents, recorded at opstamp 5, the commit that applied them.
  EXPECT_EQ(meta.segments[0].deletes(), (DeleteMeta{2, 5}));
  EXPECT_EQ(f.updater->segment_manager().num_committed(), 1u);
}

TEST(SegmentUpdater, CommitCollectsUnreferencedFiles) {
  UpdaterFixture f;
  f.add(3);
  // A random id names no registered segment, so the file is unreferenced. The commit's collection
  // must remove it and keep "meta.json".
  const std::string stray = SegmentId::generate_random().uuid_string() + ".idx";
  {
    auto file = f.index.directory().open_write(stray);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->terminate());
  }
  ASSERT_TRUE(f.updater->schedule_commit(1, std::nullopt).wait());
  const auto files = f.fake.ram.file_names();
  EXPECT_EQ(std::count(files.begin(), files.end(), stray), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), "meta.json"), 1);
}

TEST(SegmentUpdater, SchedulingAfterKillRegistersNothing) {
  UpdaterFixture f;
  f.updater->kill();
  auto added = f.updater->schedule_add_segment(f.finished_segment(4)).wait();
  ASSERT_FALSE(added);
  // Both the add and the commit fail with the kill error, and nothing reaches the registers or the
  // disk.
  EXPECT_EQ(added.error().to_string(), "System error.'Segment updater killed'");
  auto committed = f.updater->schedule_commit(9, std::nullopt).wait();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().to_string(), "System error.'Segment updater killed'");
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 0u);
  EXPECT_EQ(f.updater->segment_manager().num_committed(), 0u);
  EXPECT_EQ(f.fake.open_index().load_metas()->opstamp, 0u);
}

// A commit queued before the kill but run after it must not report success:
// "meta.json" was not written.
TEST(SegmentUpdater, CommitRunningAfterKillReportsTheKill) {
  UpdaterFixture f;
  f.add(4);
  // Order matters: the commit is queued behind the gate, kill() lands while it waits, and only
  // then does the task run.
  f.block_task_thread();
  FutureResult<Opstamp> commit = f.updater->schedule_commit(11, std::nullopt);
  f.updater->kill();
  f.release();
  auto result = std::move(commit).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "System error.'Segment updater killed'");
  EXPECT_EQ(f.fake.open_index().load_metas()->opstamp, 0u);
  EXPECT_TRUE(f.fake.open_index().load_metas()->segments.empty());
  // A save on a killed updater is a success without effect.
  EXPECT_TRUE(f.updater->save_metas(12, std::nullopt));
  EXPECT_EQ(f.updater->load_meta()->opstamp, 0u);
}

// U4: the third of five segments fails its delete pass.
TEST(SegmentUpdater, FailedDeletePassChangesNothing) {
  UpdaterFixture f;
  // Only installs NoMergePolicy, so that no merge takes segments out of the registers during the
  // test.
  f.add_without_merges(0);
  f.add(1);
  f.add(2);
  ASSERT_TRUE(f.updater->schedule_commit(1, std::nullopt).wait());
  f.add(3);
  f.add(4);
  f.add(5);
  f.queue.push({2, std::make_shared<testing::FakeTarget>("k0")});
  // Segments 1 and 2 are committed and 3, 4, 5 uncommitted; the third pass of this commit fails.
  f.fake.deletes->fail_at_pass = 3;
  auto failed = f.updater->schedule_commit(3, std::nullopt).wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Internal error: 'fake delete failed'");
  // After the failure, the registers, the segments' delete state and "meta.json" are all as they
  // were after commit 1.
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 3u);
  EXPECT_EQ(f.updater->segment_manager().num_committed(), 2u);
  for (const SegmentEntry& entry : f.updater->segment_manager().segment_entries()) EXPECT_FALSE(entry.meta.has_deletes());
  EXPECT_EQ(f.meta_json_max_docs(), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(f.fake.open_index().load_metas()->opstamp, 1u);
  EXPECT_EQ(f.updater->load_meta()->opstamp, 1u);

  // The next commit takes all five through the delete step again; "k0" goes
  // from each, which empties the one-document segment.
  const int passes_before = f.fake.deletes->committed_passes;
  ASSERT_TRUE(f.updater->schedule_commit(4, std::nullopt).wait());
  // The failed attempt left no partial progress, so all five segments are passed again. The
  // one-document segment is emptied and dropped, leaving 5, 4, 3 and 2, each with one deletion at
  // opstamp 4.
  EXPECT_EQ(f.fake.deletes->committed_passes - passes_before, 5);
  EXPECT_EQ(f.meta_json_max_docs(), (std::vector<uint32_t>{5, 4, 3, 2}));
  const IndexMeta meta = *f.fake.open_index().load_metas();
  for (const SegmentMeta& segment : meta.segments) EXPECT_EQ(segment.deletes(), (DeleteMeta{1, 4}));
}

// U1: a "meta.json" that cannot be replaced stays the previous one, on disk
// and as the active meta; the directory's error is the commit's.
TEST(SegmentUpdater, FailedMetaWriteKeepsTheActiveMeta) {
  for (const FaultOp op : {FaultOp::Write, FaultOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    FakeIndexing fake;
    const FaultyDirectory faulty = FaultyDirectory::over(fake.ram);
    auto index = Index::create(faulty.box_clone(), testing::key_schema());
    ASSERT_TRUE(index);
    DeleteQueue queue;
    auto updater = SegmentUpdater::create(*index, std::make_shared<Stamper>(0), queue.cursor(), fake.deletes);
    ASSERT_TRUE(updater);
    ASSERT_TRUE(updater->schedule_commit(1, std::nullopt).wait());
    // Fails the next occurrence of op after the ones counted so far, which is the one made by the
    // commit below.
    faulty.fail_nth(op, faulty.count(op) + 1);
    auto failed = updater->schedule_commit(2, std::string("lost")).wait();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("Input/output error"), std::string::npos) << failed.error();
    EXPECT_EQ(updater->load_meta()->opstamp, 1u);
    EXPECT_EQ(fake.open_index().load_metas()->opstamp, 1u);
    // The updater stays usable after the failed write.
    EXPECT_EQ(updater->schedule_commit(3, std::nullopt).wait(), 3u);
    EXPECT_EQ(fake.open_index().load_metas()->opstamp, 3u);
  }
}

// A waiter that leaves does not stop its task: the segment is still
// registered and the commit still written.
TEST(SegmentUpdater, DroppedWaitersDoNotStopTheirTasks) {
  UpdaterFixture f;
  f.add_without_merges(0);
  f.block_task_thread();
  (void)f.updater->schedule_add_segment(f.finished_segment(6));
  (void)f.updater->schedule_commit(5, std::nullopt);
  f.release();
  // Tasks run in order, so once this one is done the add and the commit before it are done too.
  ASSERT_TRUE(f.updater->schedule_task<void>([] { return Result<void>{}; }).wait());
  EXPECT_EQ(f.meta_json_max_docs(), (std::vector<uint32_t>{6}));
  EXPECT_EQ(f.fake.open_index().load_metas()->opstamp, 5u);
}

TEST(SegmentUpdater, ThreadNames) {
  UpdaterFixture f;
  // Tasks report the name of the thread they run on.
  auto name = f.updater->schedule_task<std::string>([] { return Result<std::string>(current_thread_name()); });
  EXPECT_EQ(std::move(name).wait(), "segment_updater");
  std::promise<void> open;
  open.set_value();
  std::set<std::string> merge_threads;
  std::mutex mutex;
  f.updater->set_merge_runner([&](const SegmentUpdater&, std::vector<SegmentEntry>,
                                  MergeOperation) -> Result<std::optional<SegmentMeta>> {
    // Merge runners run on merge threads concurrently, so the set is written under the lock.
    std::lock_guard lock(mutex);
    merge_threads.insert(std::string(current_thread_name()));
    return std::nullopt;
  });
  f.add_without_merges(2);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(f.updater->start_merge(f.merge_of_uncommitted(1)).wait());
  std::lock_guard lock(mutex);
  for (const std::string& thread : merge_threads) EXPECT_TRUE(thread.starts_with("merge_thread_")) << thread;
  EXPECT_FALSE(merge_threads.empty());
}

TEST(SegmentUpdater, PanickingTaskFailsItsWaiterOnly) {
  UpdaterFixture f;
  // The panic becomes this waiter's error; the commit that follows must still succeed on the same
  // updater.
  auto failed = f.updater->schedule_task<void>([]() -> Result<void> { panic("broken"); });
  auto result = std::move(failed).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "System error.'A segment_updater future did not succeed. This should never happen. (broken)'");
  EXPECT_EQ(f.updater->schedule_commit(3, std::nullopt).wait(), 3u);
}

TEST(SegmentUpdater, ReAddingASegmentIdKeepsOneEntry) {
  UpdaterFixture f;
  SegmentEntry entry = f.finished_segment(3);
  ASSERT_TRUE(f.updater->schedule_add_segment(entry).wait());
  // The second add of the same segment id replaces the entry rather than adding one, so the count
  // stays 1.
  ASSERT_TRUE(f.updater->schedule_add_segment(entry).wait());
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 1u);
}

TEST(SegmentUpdater, EachConsiderationTakesAnOpstamp) {
  UpdaterFixture f;
  f.add_without_merges(2);
  // Each add's merge consideration takes one opstamp: two adds leave the stamper at 2. stamp()
  // returns 2 for the commit, and the commit's own consideration takes 3, leaving 4.
  EXPECT_EQ(f.stamper->peek(), 2u);
  ASSERT_TRUE(f.updater->schedule_commit(f.stamper->stamp(), std::nullopt).wait());
  EXPECT_EQ(f.stamper->peek(), 4u);
  EXPECT_EQ(f.updater->merge_operations().num_merge_operations(), 0u);
}

// Records what a merge runner receives; blocks until released.
struct MergeRecorder {
  struct Started {
    Opstamp target;
    std::vector<SegmentId> ids;
  };
  std::mutex mutex;
  std::vector<Started> started;
  std::shared_future<void> gate;

  MergeRunner runner() {
    return [this](const SegmentUpdater&, std::vector<SegmentEntry> entries,
                  MergeOperation operation) -> Result<std::optional<SegmentMeta>> {
      {
        std::lock_guard lock(mutex);
        // Each id of the operation must come with one segment entry.
        QUORLIN_ASSERT(entries.size() == operation.segment_ids().size());
        started.push_back({operation.target_opstamp(), operation.segment_ids()});
      }
      // Blocks outside the lock, so count() can still read while merges are held.
      gate.wait();
      return std::nullopt;
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return started.size();
  }
};

// Proposes every segment it is given as one candidate, and remembers how many it saw.
struct TakeAllPolicy final : MergePolicy {
  mutable std::mutex mutex;
  mutable std::vector<size_t> offered;
  std::string debug() const override { return "TakeAll"; }
  // Each call logs the size of the register offered. Fewer than two segments give no candidate.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    std::lock_guard lock(mutex);
    offered.push_back(segments.size());
    if (segments.size() < 2) return {};
    MergeCandidate candidate;
    for (const SegmentMeta& meta : segments) candidate.segment_ids.push_back(meta.id());
    return {candidate};
  }
};

TEST(SegmentUpdater, CandidatesBecomeTrackedMergeOperations) {
  UpdaterFixture f;
  std::promise<void> merges_may_end;
  MergeRecorder recorder;
  recorder.gate = merges_may_end.get_future().share();
  f.updater->set_merge_runner(recorder.runner());
  auto policy = std::make_shared<TakeAllPolicy>();
  f.updater->set_merge_policy(policy);

  f.add(1);
  // Considerations take opstamps 0, 1 and 2, so this one targets 1.
  f.add(1);  // this consideration (opstamp 1) starts a merge of both uncommitted segments
  f.add(1);  // held segments are not offered again: the policy sees only the new one
  while (recorder.count() < 1) std::this_thread::yield();
  {
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.started.size(), 1u);
    EXPECT_EQ(recorder.started[0].target, 1u);
    EXPECT_EQ(recorder.started[0].ids.size(), 2u);
  }
  EXPECT_EQ(f.updater->merge_operations().num_merge_operations(), 1u);
  {
    std::lock_guard lock(policy->mutex);
    // (committed, uncommitted) offers per consideration: uncommitted first.
    EXPECT_EQ(policy->offered, (std::vector<size_t>{1, 0, 2, 0, 1, 0}));
  }
  merges_may_end.set_value();
  // The merge can only end after the gate opens; its operation then leaves the tracker.
  f.updater->merge_operations().wait_until_empty();
  EXPECT_EQ(f.updater->merge_operations().num_merge_operations(), 0u);
}

// A consideration asks both registers of the policy it took at its start,
// even when another policy is installed meanwhile.
TEST(SegmentUpdater, ReplacedPolicyDoesNotAffectARunningConsideration) {
  struct GatedPolicy final : MergePolicy {
    mutable std::promise<void> entered;
    std::shared_future<void> gate;
    mutable std::once_flag first;
    TakeAllPolicy take_all;
    std::string debug() const override { return "Gated"; }
    std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
      // Only the first call blocks: it signals entry and waits while the test installs another
      // policy.
      std::call_once(first, [this] {
        entered.set_value();
        gate.wait();
      });
      return take_all.compute_merge_candidates(segments);
    }
  };
  UpdaterFixture f;
  f.add_without_merges(2);
  std::promise<void> open;
  MergeRecorder recorder;
  recorder.gate = open.get_future().share();
  // Opened before any merge starts, so the recorder's runner returns at once.
  open.set_value();
  f.updater->set_merge_runner(recorder.runner());
  std::promise<void> gate;
  auto gated = std::make_shared<GatedPolicy>();
  gated->gate = gate.get_future().share();
  std::future<void> entered = gated->entered.get_future();
  f.updater->set_merge_policy(gated);
  // Two segments from add_without_merges plus this one make three uncommitted, which the gated
  // consideration merges.
  FutureResult<void> added = f.updater->schedule_add_segment(f.finished_segment(1));
  entered.wait();
  f.updater->set_merge_policy(std::make_shared<NoMergePolicy>());
  gate.set_value();
  ASSERT_TRUE(std::move(added).wait());
  f.updater->merge_operations().wait_until_empty();
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_EQ(recorder.started[0].ids.size(), 3u);
  {
    std::lock_guard lock(gated->take_all.mutex);
    // The committed register (0 segments) was still offered to the gated policy after
    // NoMergePolicy replaced it.
    EXPECT_EQ(gated->take_all.offered, (std::vector<size_t>{3, 0}));
  }
  // NoMergePolicy starts nothing, so the recorder stays at one merge.
  f.add(1);  // the next consideration asks the new policy
  f.updater->merge_operations().wait_until_empty();
  EXPECT_EQ(recorder.count(), 1u);
}

TEST(SegmentUpdater, CommittedCandidatesTargetTheActiveMeta) {
  UpdaterFixture f;
  f.add_without_merges(2);
  ASSERT_TRUE(f.updater->schedule_commit(20, std::nullopt).wait());
  std::promise<void> merges_may_end;
  merges_may_end.set_value();
  MergeRecorder recorder;
  recorder.gate = merges_may_end.get_future().share();
  f.updater->set_merge_runner(recorder.runner());
  f.updater->set_merge_policy(std::make_shared<TakeAllPolicy>());
  // The committed merge targets 20, the opstamp of the active meta, and not a fresh one.
  f.add(1);  // one uncommitted segment: no candidate there; the two committed ones merge
  f.updater->merge_operations().wait_until_empty();
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_EQ(recorder.started[0].target, 20u);
}

TEST(SegmentUpdater, MixedRegistersStartNothing) {
  UpdaterFixture f;
  f.add_without_merges(1);
  ASSERT_TRUE(f.updater->schedule_commit(1, std::nullopt).wait());
  f.add(1);
  const auto committed = f.updater->load_meta()->segments.at(0).id();
  const auto [c, uncommitted] = f.updater->segment_manager().get_mergeable_segments({});
  ASSERT_EQ(uncommitted.size(), 1u);
  auto started = f.updater->start_merge(MergeOperation(f.updater->merge_operations(), 3,
                                                       {committed, uncommitted[0].id()}));
  auto result = std::move(started).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "An invalid argument was passed: 'Merge operation sent for segments that are not all uncommitted or "
            "committed.'");
  EXPECT_EQ(f.updater->merge_operations().num_merge_operations(), 0u);
}

TEST(SegmentUpdater, MergeWithoutRunnerReleasesItsOperation) {
  UpdaterFixture f;
  f.updater->set_merge_runner(nullptr);
  f.add_without_merges(2);
  // With no runner, the merge fails and releases its operation, so the wait below returns.
  auto result = f.updater->start_merge(f.merge_of_uncommitted(3)).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "System error.'Merge operation failed.'");
  f.updater->merge_operations().wait_until_empty();
}

TEST(SegmentUpdater, EmptyMergeOperationIsABrokenInvariant) {
  UpdaterFixture f;
  try {
    (void)f.updater->start_merge(MergeOperation(f.updater->merge_operations(), 1, {}));
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "Segment_ids cannot be empty.");
  }
}

// Segments whose documents are all deleted merge into nothing: no segment,
// nothing opened; the end of the merge still takes them out of their register.
TEST(SegmentUpdater, MergeOfDeletedSegmentsWritesNothing) {
  UpdaterFixture f;
  f.updater->set_merge_policy(std::make_shared<NoMergePolicy>());
  for (uint32_t max_doc : {2u, 3u}) {
    SegmentEntry entry = f.finished_segment(max_doc);
    // Every document is marked deleted (max_doc of max_doc) at opstamp 1.
    entry.meta = entry.meta.with_delete_meta(max_doc, 1);
    ASSERT_TRUE(f.updater->schedule_add_segment(std::move(entry)).wait());
  }
  auto merged = f.updater->start_merge(f.merge_of_uncommitted(2)).wait();
  ASSERT_TRUE(merged) << merged.error();
  // The merge succeeds with no resulting segment, and both inputs leave the uncommitted register.
  EXPECT_FALSE(merged->has_value());
  EXPECT_EQ(f.updater->segment_manager().num_uncommitted(), 0u);
  f.updater->merge_operations().wait_until_empty();
}

}  // namespace
}  // namespace quorlin
