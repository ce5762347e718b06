/*
 * Tests the index writer against the fake indexing components: each test builds a RAM index
 * through FakeIndexing, makes a writer with make_writer, feeds it additions and deletions, and
 * checks the handed-out opstamps, the committed metas read back through a freshly opened Index,
 * segment sizes and exact error texts. The fake segment writers publish each finished segment's
 * document keys into shared SegmentKeys, and the fake delete applier reads those keys to decide
 * which documents a deletion removes. Tests that inspect segment counts or alive bitsets install
 * NoMergePolicy first. Others reach past the writer into its segment updater with schedule_task,
 * start_merge or set_merge_runner to inject failures.
 */
#include "quorlin/indexer/index_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <new>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "failing_allocation.h"
#include "indexing_fakes.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/indexer/log_merge_policy.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

using testing::doc_with_key;
using testing::FakeConfig;
using testing::FakeIndexing;
using testing::key_term;

// Budget for every writer made without an explicit one.
constexpr uint64_t kBudget = 50'000'000;
// Exact text of the error a writer creation returns while another writer holds the index lock. It
// is compared whole, both in this process and in a forked child.
const std::string kLockBusyText =
    "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a regular "
    "directory, this means there is already an `IndexWriter` working on this `Directory`, in this process or in a "
    "different process.\")";

// Passes the fake's writer factory and delete applier to the writer and asserts that creation
// succeeded, with the error text as the message, so callers get a plain IndexWriter rather than a
// Result.
IndexWriter make_writer(const Index& index, const FakeIndexing& fake, uint64_t budget = kBudget,
                        uint64_t threads = 1) {
  auto writer = IndexWriter::create(index, threads, budget, fake.components());
  QUORLIN_ASSERT_MSG(writer.has_value(), writer.error().to_string());
  return std::move(*writer);
}

// Sums max_doc over the committed segments, so documents that were deleted but still sit in a
// segment are counted.
uint64_t committed_docs(const IndexMeta& meta) {
  uint64_t total = 0;
  for (const SegmentMeta& segment : meta.segments) total += segment.max_doc();
  return total;
}

// Every operation takes the next opstamp, a refused deletion included: adds 0 and 1, deletions 2
// and 3. Merge considerations take numbers of their own.
TEST(IndexWriter, OpstampsCountEveryOperation) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  EXPECT_EQ(writer.add_document(doc_with_key("a")), 0u);
  EXPECT_EQ(writer.add_document(doc_with_key("b")), 1u);
  EXPECT_EQ(writer.delete_term(key_term("a")), 2u);
  EXPECT_EQ(writer.delete_term(Term::from_field_text(Field(1), "x")), 3u);  // not indexed: nothing queued
  // The worker's segment reaches the updater during the commit, and its
  // merge consideration takes 4; the commit takes 5, its consideration 6.
  EXPECT_EQ(writer.commit(), 5u);
  EXPECT_EQ(writer.add_document(doc_with_key("c")), 7u);
  // The committed meta keeps the commit's opstamp 5, not the 7 handed out after it.
  EXPECT_EQ(fake.open_index().load_metas()->opstamp, 5u);
}

TEST(IndexWriter, ReopenedWriterContinuesFromTheCommit) {
  FakeIndexing fake;
  const Index index = fake.create_index();
  {
    IndexWriter writer = make_writer(index, fake);
    // The 57 deletions take opstamps 0 to 56, so the commit gets 57.
    for (int i = 0; i < 57; ++i) (void)writer.delete_term(key_term("none"));
    EXPECT_EQ(writer.commit(), 57u);  // no segment: no consideration before the commit
  }
  IndexWriter reopened = make_writer(fake.open_index(), fake);
  // A writer opened on the committed index starts its counter at the committed opstamp, so 57 is
  // handed out a second time.
  EXPECT_EQ(reopened.add_document(doc_with_key("a")), 57u);
}

TEST(IndexWriter, EmptyCommitCreatesNoSegment) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  // The first empty commit takes 0 and its merge consideration takes 1, so the second commit gets
  // 2.
  EXPECT_EQ(writer.commit(), 0u);
  EXPECT_EQ(writer.commit(), 2u);
  const IndexMeta meta = *fake.open_index().load_metas();
  EXPECT_TRUE(meta.segments.empty());
  EXPECT_EQ(meta.opstamp, 2u);
  // No document ever reached a fake segment writer.
  EXPECT_EQ(fake.writers->documents_added(), 0u);
}

TEST(IndexWriter, ACommitWritesItsPayloadAndTheNextOneItsOwn) {
  FakeIndexing fake;
  const Index index = fake.create_index();
  {
    IndexWriter writer = make_writer(index, fake);
    ASSERT_TRUE(writer.add_document(doc_with_key("a")).has_value());
    ASSERT_TRUE(writer.commit(std::string("mark")).has_value());
    // The payload is visible as soon as the commit returns, before the writer ends.
    EXPECT_EQ(fake.open_index().load_metas()->payload, "mark");
    ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)).has_value());
  }
  EXPECT_EQ(fake.open_index().load_metas()->payload, "mark");
  IndexWriter reopened = make_writer(fake.open_index(), fake);
  // A commit without a payload writes none, so the earlier "mark" is replaced by nullopt, while
  // the committed document stays.
  ASSERT_TRUE(reopened.commit().has_value());
  const IndexMeta meta = *fake.open_index().load_metas();
  EXPECT_EQ(meta.payload, std::nullopt);
  EXPECT_EQ(committed_docs(meta), 1u);
}

TEST(IndexWriter, SecondWriterFailsOnTheLockUntilTheFirstIsDropped) {
  FakeIndexing fake;
  const Index index = fake.create_index();
  std::optional<IndexWriter> first = make_writer(index, fake);
  auto second = IndexWriter::create(index, 1, kBudget, fake.components());
  // Both writers share the same RAM directory through the index, so the lock file is already
  // taken.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), kLockBusyText);
  // Dropping the first writer releases the lock, so the next creation succeeds.
  first.reset();
  EXPECT_TRUE(IndexWriter::create(index, 1, kBudget, fake.components()));
}

// A creation that fails after taking the lock file ("meta.json" cannot be
// read) releases it.
TEST(IndexWriter, FailedCreationReleasesTheLock) {
  FakeIndexing fake;
  (void)fake.create_index();
  const FaultyDirectory faulty = FaultyDirectory::over(fake.ram);
  auto index = Index::open(faulty.box_clone());
  ASSERT_TRUE(index);
  // The first read merges ".managed.json"; the second is "meta.json".
  faulty.fail_nth(FaultOp::Read, faulty.count(FaultOp::Read) + 2);
  auto failed = IndexWriter::create(*index, 1, kBudget, fake.components());
  ASSERT_FALSE(failed);
  // The fault shows up in the creation's error text.
  EXPECT_NE(failed.error().to_string().find("Input/output error"), std::string::npos) << failed.error();
  // Succeeds only if the failed creation let go of the lock.
  EXPECT_TRUE(IndexWriter::create(*index, 1, kBudget, fake.components()));
}

TEST(IndexWriter, WriterInAnotherProcessFailsOnTheLock) {
  TempFolder folder;
  FakeIndexing fake;
  // A directory on disk is used because the lock has to be seen by a separate process.
  auto index = Index::create_in_dir(folder.path(), testing::key_schema());
  ASSERT_TRUE(index);
  IndexWriter writer = make_writer(*index, fake);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = Index::open_in_dir(folder.path());
    // Child exit codes: 1 if the index could not be opened, 2 if the writer was created or failed
    // with any other text, 0 only for the expected lock error.
    int code = 1;
    if (opened) {
      auto other = IndexWriter::create(*opened, 1, kBudget, fake.components());
      code = !other && other.error().to_string() == kLockBusyText ? 0 : 2;
    }
    // _exit runs no destructors, so the child's copy of the parent's writer is never destroyed.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that was killed instead of exiting fails here, before its code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// 1,000 bytes per document against a limit of 1,000,000: segments of 1,000.
TEST(IndexWriter, ManyAdditionsLoseNothingAcrossCommits) {
  FakeIndexing fake(FakeConfig{.bytes_per_doc = 1'000});
  IndexWriter writer = make_writer(fake.create_index(), fake, MEMORY_MARGIN_BYTES + 1'000'000);
  // With NoMergePolicy, the 1,000-document segments closed by memory stay separate, so their sizes
  // can be checked.
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  for (int i = 0; i < 10'001; ++i) {
    ASSERT_TRUE(writer.add_document(doc_with_key(std::to_string(i))));
    // This commit cuts the stream at a count that is not a multiple of 1,000, so it closes a
    // partial segment that memory alone would not close.
    if (i == 4'321) {
      ASSERT_TRUE(writer.commit());
    }
  }
  ASSERT_TRUE(writer.commit());
  const IndexMeta meta = *fake.open_index().load_metas();
  EXPECT_EQ(committed_docs(meta), 10'001u);
  // The factory's shared counter shows each addition reached a fake writer exactly once.
  EXPECT_EQ(fake.writers->documents_added(), 10'001u);
  const std::vector<std::string> files = fake.ram.file_names();
  for (const SegmentMeta& segment : meta.segments) {
    EXPECT_LE(segment.max_doc(), 1'000u);
    // Collection after each commit spares the files of committed segments.
    EXPECT_EQ(std::count(files.begin(), files.end(), segment.relative_path(SegmentComponent::Store)), 1);
  }
  EXPECT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
}

// The worker holds the first document while 10,000 more fill the channel:
// the next addition waits for room, and nothing is lost once it is made.
TEST(IndexWriter, FullChannelBlocksAdditionsWithoutLosingThem) {
  std::promise<void> release;
  FakeIndexing fake(FakeConfig{.hold_first_doc = release.get_future().share()});
  IndexWriter writer = make_writer(fake.create_index(), fake);
  // One document is held by the worker, OPERATION_CHANNEL_CAPACITY documents wait in the channel,
  // and the last one must block.
  constexpr int kDocs = 1 + static_cast<int>(OPERATION_CHANNEL_CAPACITY) + 1;
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < kDocs; ++i) {
      if (writer.add_document(doc_with_key("x"))) ++sent;
    }
  });
  while (sent.load() < kDocs - 1) std::this_thread::yield();
  // Gives a wrongly unblocked last addition time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent.load(), kDocs - 1);  // the last one waits for room
  // Unblocks the worker, which drains the channel and frees room for the blocked addition.
  release.set_value();
  producer.join();
  EXPECT_EQ(sent.load(), kDocs);
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(committed_docs(*fake.open_index().load_metas()), static_cast<uint64_t>(kDocs));
}

TEST(IndexWriter, BudgetBelowTheMarginClosesASegmentPerBatch) {
  FakeIndexing fake;
  // A budget of 100 lies under MEMORY_MARGIN_BYTES, so the limit is reached after any batch. Here
  // each of the three additions is its own batch and closes its own segment.
  IndexWriter writer = make_writer(fake.create_index(), fake, 100);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.add_document(doc_with_key("x")));
  ASSERT_TRUE(writer.commit());
  EXPECT_EQ(fake.open_index().load_metas()->segments.size(), 3u);
}

// A segment closes after the first batch at whose end the writer's memory
// figure reaches the budget less MEMORY_MARGIN_BYTES.
TEST(IndexWriter, SegmentsCloseAtTheFirstBatchReachingTheLimit) {
  struct Case {
    const char* name;
    uint64_t budget;
    uint64_t bytes_per_doc;
    int docs;
    std::vector<uint32_t> max_docs;  // "meta.json" order: largest first
  };
  // The limit is the budget less MEMORY_MARGIN_BYTES. For "just above the fourth", 4 documents
  // make 4,000 bytes, which is below 4,001; the fifth makes 5,000 and closes the segment, giving
  // 5, 5 and the 2 left over. At exactly 4,000, the fourth document already reaches the limit: 4,
  // 4, 4.
  const Case cases[] = {
      {"limit reached by the fifth", MEMORY_MARGIN_BYTES + 5'000, 1'000, 12, {5, 5, 2}},
      {"limit just above the fourth", MEMORY_MARGIN_BYTES + 4'001, 1'000, 12, {5, 5, 2}},
      {"limit equal to the fourth", MEMORY_MARGIN_BYTES + 4'000, 1'000, 12, {4, 4, 4}},
      {"budget equal to the margin", MEMORY_MARGIN_BYTES, 1, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIndexing fake(FakeConfig{.bytes_per_doc = c.bytes_per_doc});
    IndexWriter writer = make_writer(fake.create_index(), fake, c.budget);
    // Without merges the segment sizes remain as memory closed them.
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    for (int i = 0; i < c.docs; ++i) ASSERT_TRUE(writer.add_document(doc_with_key("x")));
    ASSERT_TRUE(writer.commit());
    std::vector<uint32_t> max_docs;
    const IndexMeta meta = *fake.open_index().load_metas();
    for (const SegmentMeta& segment : meta.segments) max_docs.push_back(segment.max_doc());
    EXPECT_EQ(max_docs, c.max_docs);
  }
}

// A failed addition names the worker's error that killed the writer.
TEST(IndexWriter, WorkerFailureKillsTheWriter) {
  // Common start of the text of an addition that fails after the worker died. Each case appends
  // its own cause and closing quote.
  const std::string killed =
      "An error occurred in a thread: 'An index writer was killed.. A worker thread encountered an error (io::Error "
      "most likely) or panicked.";
  struct Case {
    const char* name;
    bool panic;
    std::string add_error;
    std::string commit_error;
    std::string wait_error;
  };
  const Case cases[] = {
      {"error", false, killed + " Cause: Internal error: 'fake writer failed''", "Internal error: 'fake writer failed'",
       "An error occurred in a thread: 'Worker thread failed.. A worker thread encountered an error (io::Error most "
       "likely) or panicked.'"},
      {"panic", true, killed + "'", "An error occurred in a thread: 'Any { .. }'",
       "An error occurred in a thread: 'Worker thread panicked.. A worker thread encountered an error (io::Error most "
       "likely) or panicked.'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool via_commit : {true, false}) {
      // The shared counter is 1-based, so the second document, "b", is the one that fails.
      FakeIndexing fake(FakeConfig{.fail_at_doc = 2, .fail_by_panic = c.panic});
      IndexWriter writer = make_writer(fake.create_index(), fake);
      ASSERT_TRUE(writer.add_document(doc_with_key("a")));
      ASSERT_TRUE(writer.add_document(doc_with_key("b")));
      // The worker dies on "b" on its own thread; additions fail once it is gone.
      Result<Opstamp> added = 0;
      while ((added = writer.add_document(doc_with_key("c")))) std::this_thread::yield();
      // The addition error carries the worker's cause only in the "error" case; after a panic it
      // ends without one.
      EXPECT_EQ(added.error().to_string(), c.add_error);
      if (via_commit) {
        auto committed = writer.commit();
        // The commit reports the worker's own failure.
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().to_string(), c.commit_error);
        auto after = writer.add_document(doc_with_key("d"));  // no worker left to take it
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().to_string(), killed + " Cause: " + c.commit_error + "'");
        // A later commit would apply deletions whose additions died with the worker.
        (void)writer.delete_term(key_term("a"));
        auto again = writer.commit();
        ASSERT_FALSE(again);
        // The commit keeps failing with the same text, so the deletion is never committed.
        EXPECT_EQ(again.error().to_string(), c.commit_error);
      } else {
        // Without a commit, waiting for the merging threads is what reports the dead worker.
        auto waited = IndexWriter::wait_merging_threads(std::move(writer));
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error().to_string(), c.wait_error);
      }
      // Nothing was ever committed, so the meta still has the opstamp 0 it was created with.
      EXPECT_EQ(fake.open_index().load_metas()->opstamp, 0u);
    }
  }
}

// A worker killed by a full disk: the failed addition names it.
TEST(IndexWriter, AFailedAdditionNamesAFullDisk) {
  RamDirectory ram;
  const FaultyDirectory faulty = FaultyDirectory::over(ram);
  auto index = Index::create(faulty.box_clone(), testing::key_schema());
  ASSERT_TRUE(index);
  // Only the next write fails, reporting a full disk. The fake components are not passed, so the
  // writer's own components perform that write.
  faulty.fail_nth(FaultOp::Write, faulty.count(FaultOp::Write) + 1, FaultEffect::DiskFull);
  // At the margin a segment is written after every batch.
  auto writer = IndexWriter::create(*index, 1, MEMORY_MARGIN_BYTES);
  ASSERT_TRUE(writer);
  Result<Opstamp> added = 0;
  // Bounds the loop when the worker never dies; the ASSERT_FALSE below then fails the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((added = writer->add_document(doc_with_key("a"))) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_FALSE(added);
  const std::string text = added.error().to_string();
  EXPECT_TRUE(text.starts_with("An error occurred in a thread: 'An index writer was killed.. A worker thread "
                               "encountered an error (io::Error most likely) or panicked. Cause: "))
      << text;
  // The directory's full-disk cause is carried through into the addition's error.
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
}

TEST(IndexWriter, DroppingDiscardsUncommittedDocuments) {
  FakeIndexing fake;
  const Index index = fake.create_index();
  {
    IndexWriter writer = make_writer(index, fake);
    ASSERT_TRUE(writer.add_document(doc_with_key("kept")));
    ASSERT_TRUE(writer.commit());
    // These 100 additions are never committed before the writer is dropped.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer.add_document(doc_with_key("lost")));
  }
  const IndexMeta meta = *fake.open_index().load_metas();
  EXPECT_EQ(committed_docs(meta), 1u);
  // "kept" took 0, the consideration of its segment took 1, and the commit took 2. The drop
  // commits nothing more.
  EXPECT_EQ(meta.opstamp, 2u);
}

// Deletions reach the worker's new segment only for documents added before them.
TEST(IndexWriter, DeletesApplyToOlderDocumentsOnly) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  ASSERT_TRUE(writer.add_document(doc_with_key("A")));
  ASSERT_TRUE(writer.add_document(doc_with_key("B")));
  (void)writer.delete_term(key_term("A"));
  (void)writer.delete_term(key_term("C"));  // before C is added: C survives
  ASSERT_TRUE(writer.add_document(doc_with_key("C")));
  ASSERT_TRUE(writer.commit());
  const auto entries = writer.segment_updater().segment_manager().segment_entries();
  // NoMergePolicy keeps the single worker segment as the commit left it.
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].alive_bitset.has_value());
  const BitSet& alive = *entries[0].alive_bitset;
  // Doc ids follow the order of addition: A is 0, B is 1, C is 2.
  EXPECT_FALSE(alive.contains(0));
  EXPECT_TRUE(alive.contains(1));
  EXPECT_TRUE(alive.contains(2));
}

// The worker applies a deletion only up to its segment's last addition; a
// later one is the commit's to apply.
TEST(IndexWriter, DeleteAboveEveryDocumentOfTheSegmentIsLeftToTheCommit) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  ASSERT_TRUE(writer.add_document(doc_with_key("A")));
  ASSERT_TRUE(writer.add_document(doc_with_key("B")));
  (void)writer.delete_term(key_term("A"));
  // A and B take 0 and 1, so the segment's last addition is 1 and the deletion at 2 is left for
  // the commit.
  const Opstamp committed = *writer.commit();
  const auto entries = writer.segment_updater().segment_manager().segment_entries();
  ASSERT_EQ(entries.size(), 1u);
  // The fake commit pass records only a count and an opstamp in the meta; it never stores a bitset
  // on the entry.
  EXPECT_FALSE(entries[0].alive_bitset.has_value());
  EXPECT_EQ(entries[0].meta.deletes(), (DeleteMeta{1, committed}));
}

// W4: the writer dropped while its worker fills a segment: the worker takes
// the queued batches, then discards the segment without an error.
TEST(IndexWriter, DroppingWhileASegmentFillsDiscardsIt) {
  std::promise<void> release;
  FakeIndexing fake(FakeConfig{.hold_first_doc = release.get_future().share()});
  std::optional<IndexWriter> writer = make_writer(fake.create_index(), fake);
  // This copy of the updater outlives the writer, so the test can watch it while the drop is in
  // progress.
  const SegmentUpdater updater = writer->segment_updater();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->add_document(doc_with_key("x")));
  // The drop runs on another thread because it blocks until the held worker finishes.
  std::thread dropper([&] { writer.reset(); });
  while (!updater.is_killed()) std::this_thread::yield();
  // Lets the worker go only after the updater is killed, so the worker drains its batches into an
  // updater that will no longer take a segment.
  release.set_value();
  dropper.join();
  // Every queued document still reached the fake writer, even though the writer was already
  // dropped.
  EXPECT_EQ(fake.writers->documents_added(), 5u);
  // finish publishes keys, so an empty map shows that finish was never called.
  EXPECT_TRUE(fake.keys->keys.empty());  // no segment was finished
  EXPECT_EQ(updater.segment_manager().num_uncommitted(), 0u);
  const IndexMeta meta = *fake.open_index().load_metas();
  EXPECT_TRUE(meta.segments.empty());
  EXPECT_EQ(meta.opstamp, 0u);
}

TEST(IndexWriter, CommitAppliesDeletesToCommittedSegments) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  // Both A documents end up in the one segment, at doc ids 0 and 2.
  for (const char* key : {"A", "B", "A"}) ASSERT_TRUE(writer.add_document(doc_with_key(key)));
  ASSERT_TRUE(writer.commit());
  (void)writer.delete_term(key_term("A"));
  const Opstamp second = *writer.commit();
  const IndexMeta meta = *fake.open_index().load_metas();
  ASSERT_EQ(meta.segments.size(), 1u);
  // The commit's pass over the committed segment removes both A documents, so the meta records 2
  // deletions at the second commit's opstamp.
  EXPECT_EQ(meta.segments[0].deletes(), (DeleteMeta{2, second}));
}

TEST(IndexWriter, WorkersAreNumberedAcrossGenerations) {
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  ASSERT_TRUE(writer.add_document(doc_with_key("a")));
  ASSERT_TRUE(writer.commit());
  ASSERT_TRUE(writer.add_document(doc_with_key("b")));
  ASSERT_TRUE(writer.commit());
  // Each commit replaces the worker, and its successor gets the next number, so two commits leave
  // names ending in 0 and 1.
  EXPECT_EQ(fake.keys->thread_names, (std::set<std::string>{"thrd-quorlin-index0", "thrd-quorlin-index1"}));
}

TEST(IndexWriter, WaitMergingThreadsEndsCleanly) {
  FakeIndexing fake;
  // Two worker threads are used, so the 50 documents may be split over more than one segment; the
  // total must still be 50.
  IndexWriter writer = make_writer(fake.create_index(), fake, kBudget, 2);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer.add_document(doc_with_key("x")));
  ASSERT_TRUE(writer.commit());
  ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
  EXPECT_EQ(committed_docs(*fake.open_index().load_metas()), 50u);
}

// The index a writer hands out is the caller's, not the writer's own view
// of the folder: however the writer ends, a writer made from a copy of it
// takes the lock and commits.
TEST(IndexWriter, AnIndexTakenFromAWriterOutlivesIt) {
  for (const bool wait_for_merges : {true, false}) {
    SCOPED_TRACE(wait_for_merges ? "wait_merging_threads" : "drop");
    FakeIndexing fake;
    std::optional<Index> taken;
    {
      IndexWriter writer = make_writer(fake.create_index(), fake);
      ASSERT_TRUE(writer.add_document(doc_with_key("first")));
      ASSERT_TRUE(writer.commit());
      // Copies the index out of the writer before the writer ends.
      taken.emplace(writer.index());
      if (wait_for_merges) {
        ASSERT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
      }
    }
    const Index copy = *taken;
    // Succeeds only if the ended writer, by either path, let go of the lock.
    IndexWriter next = make_writer(copy, fake);
    ASSERT_TRUE(next.add_document(doc_with_key("second")));
    auto committed = next.commit();
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(committed_docs(*fake.open_index().load_metas()), 2u);
  }
}

// An allocation that fails while the updater holds its registers' lock
// poisons that lock. The commit fails, and dropping the writer still
// returns; the next writer commits.
TEST(IndexWriter, ADropReturnsAfterAnAllocationFailurePoisonedTheRegisters) {
  FakeIndexing fake;
  const Index index = fake.create_index();
  {
    IndexWriter writer = make_writer(index, fake);
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    const SegmentUpdater updater = writer.segment_updater();
    // The thread's next allocation is the register entry of the segment the
    // commit hands in.
    ASSERT_TRUE(updater.schedule_task<void>([]() -> Result<void> {
      test::fail_next_allocation_on_this_thread();
      return {};
    }).wait());
    ASSERT_TRUE(writer.add_document(doc_with_key("a")));
    // This commit hands in a segment, and registering it is the allocation that fails.
    auto failed = writer.commit();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("std::bad_alloc"), std::string::npos) << failed.error();
    // Reading the registers now throws Panic, which shows the lock was poisoned.
    EXPECT_THROW((void)updater.segment_manager().num_uncommitted(), Panic) << "the lock was not poisoned";
  }
  // The failed writer has been dropped above, so a new writer can take the lock and commit.
  IndexWriter next = make_writer(index, fake);
  ASSERT_TRUE(next.add_document(doc_with_key("b")));
  auto committed = next.commit();
  ASSERT_TRUE(committed) << committed.error();
  EXPECT_EQ(committed_docs(*fake.open_index().load_metas()), 1u);
}


// U5 of the segment updater: an exception of any kind, thrown as many
// times as each pool has threads (one task thread, four merge threads),
// fails only the task or merge that threw it; the commits after them and
// the final wait for merges are answered.
TEST(IndexWriter, ExceptionsInUpdaterTasksAndMergesEndNoThread) {
  const struct {
    const char* name;
    void (*raise)();
    const char* text;
  } throwers[] = {
      {"panic", [] { panic("broken"); }, "broken"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"foreign", [] { throw 3; }, "unknown exception"},
  };
  FakeIndexing fake;
  IndexWriter writer = make_writer(fake.create_index(), fake);
  writer.set_merge_policy(std::make_unique<NoMergePolicy>());
  const SegmentUpdater& updater = writer.segment_updater();
  std::atomic<size_t> next_thrower = 0;
  // Turned off after the loop so the final merge can run through.
  std::atomic<bool> merges_throw = true;
  // Replaces real merging: while merges_throw is set, each merge raises the next thrower, in the
  // same order the loop goes through them; otherwise it returns no segment meta.
  updater.set_merge_runner([&](const SegmentUpdater&, std::vector<SegmentEntry>,
                               MergeOperation) -> Result<std::optional<SegmentMeta>> {
    if (merges_throw) throwers[next_thrower++].raise();
    return std::nullopt;
  });
  // Builds one merge over every mergeable committed segment at the committed opstamp and waits for
  // its result.
  const auto merge_committed = [&updater] {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : updater.segment_manager().get_mergeable_segments({}).first) ids.push_back(meta.id());
    return updater.start_merge(MergeOperation(updater.merge_operations(), updater.load_meta()->opstamp, ids)).wait();
  };

  for (const auto& thrower : throwers) {
    SCOPED_TRACE(thrower.name);
    auto task = updater.schedule_task<void>([&]() -> Result<void> {
      thrower.raise();
      return {};
    });
    auto failed = std::move(task).wait();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              fmt::format("System error.'{} ({})'", SegmentUpdater::kFutureFailureText, thrower.text));
    ASSERT_TRUE(writer.add_document(doc_with_key(thrower.name)));
    // The updater's thread still takes commits after the task threw.
    ASSERT_TRUE(writer.commit());

    auto merge = merge_committed();
    ASSERT_FALSE(merge);
    EXPECT_EQ(merge.error().to_string(), fmt::format("System error.'Merge operation failed. ({})'", thrower.text));
    // Released while the merge unwound: its segments are mergeable again.
    EXPECT_EQ(updater.merge_operations().num_merge_operations(), 0u);
  }
  merges_throw = false;
  // The merge runs only after every thrower has been used, and merges_throw is now false.
  EXPECT_TRUE(merge_committed());
  // One document per thrower, four in all, stays committed: neither the failed merges nor the
  // final one lost any.
  EXPECT_EQ(committed_docs(*fake.open_index().load_metas()), std::size(throwers));
  EXPECT_TRUE(IndexWriter::wait_merging_threads(std::move(writer)));
}

}  // namespace
}  // namespace quorlin
