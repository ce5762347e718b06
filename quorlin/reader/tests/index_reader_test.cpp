/*
 * Tests of IndexReader covering three areas: how it opens a searcher over an index, how each
 * reload policy picks up commits, and how generation ids are handed out. Helpers build an index in
 * a RamDirectory, open readers, write a meta.json by hand with chosen segments and opstamp, and
 * poll until a reader publishes a given generation. Each reader numbers its own searchers from
 * zero, and a failed open or reload consumes no id and leaves the current searcher in place.
 * Reloads take the meta lock and read meta.json. A final test checks that an mmap directory's
 * cache keeps the files of the last searcher open after its reader is dropped.
 */
#include "quorlin/reader/index_reader.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/directory/lock.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/schema/term.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "quorlin/testing/temp_folder.h"

namespace quorlin {
namespace {

// Uses EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
// returning void.
Index new_empty_index() {
  Result<Index> index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test());
  EXPECT_TRUE(index.has_value());
  return std::move(index).value();
}

// The default policy, OnCommit, lets the reader reload by itself after a commit. Tests that need
// exact generation ids pass Manual instead.
IndexReader open_reader(const Index& index, ReloadPolicy policy = ReloadPolicy::OnCommit) {
  IndexReaderOptions options;
  options.reload_policy = policy;
  Result<IndexReader> reader = IndexReader::open_with_options(index, std::move(options));
  // The error is streamed so that a failed open shows its cause in the test output.
  EXPECT_TRUE(reader.has_value()) << reader.error();
  return std::move(reader).value();
}

// Commits by hand a "meta.json" listing `segments` (which need no files).
void write_meta(const Index& index, std::vector<InnerSegmentMeta> segments, Opstamp opstamp) {
  // Each inner meta is tracked in the index's inventory before being listed. The opstamp is set
  // last, so the written file reflects every listed segment.
  IndexMeta meta = IndexMeta::with_schema(index.schema());
  for (InnerSegmentMeta& inner : segments) meta.segments.push_back(SegmentMeta::track(index.inventory(), inner));
  meta.opstamp = opstamp;
  ASSERT_TRUE(write_meta_json(meta, index.directory()).has_value());
}

InnerSegmentMeta segment_without_files() {
  // A fresh random id gives a segment that has no files on disk. Opening it therefore fails, which
  // is what the FileDoesNotExist test below relies on.
  return InnerSegmentMeta::make(SegmentId::generate_random(), 3, std::nullopt, false);
}

// Waits (up to 10 s) until the reader's searcher has generation `id`.
bool wait_for_generation(const IndexReader& reader, uint64_t id) {
  // A steady clock keeps the deadline unaffected by wall-clock changes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 5 ms and returns false at the deadline, so a reader that never reloads fails the
    // caller's ASSERT instead of hanging the test.
    if (reader.searcher()->generation_id() == id) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A freshly created index has no segments, so every statistic is zero. doc() reports a bad address
// as an InvalidArgument error, while segment_reader() with a bad ordinal panics.
TEST(IndexReader, AnIndexWithoutSegmentsGivesAnEmptySearcher) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index);
  const std::shared_ptr<const Searcher> searcher = reader.searcher();
  EXPECT_TRUE(searcher->segment_readers().empty());
  EXPECT_TRUE(searcher->store_readers().empty());
  EXPECT_TRUE(searcher->generation()->segments().empty());
  EXPECT_EQ(searcher->generation_id(), 0u);
  EXPECT_EQ(searcher->total_doc_count().value(), 0u);
  EXPECT_EQ(searcher->total_num_tokens(Field(5)).value(), 0u);
  EXPECT_EQ(searcher->document_frequency(Term::from_field_text(Field(5), "word")).value(), 0u);

  const Result<Document> missing = searcher->doc(DocAddress{0, 0});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), EngineError::Kind::InvalidArgument);
  EXPECT_THROW((void)searcher->segment_reader(0), Panic);
}

TEST(IndexReader, SearchersWithoutACommitInBetweenAreTheSame) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index);
  const std::shared_ptr<const Searcher> first = reader.searcher();
  const std::shared_ptr<const Searcher> second = reader.searcher();
  // The reader hands out the same cached searcher until something reloads it, and only one
  // generation is alive.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(reader.generation_inventory().live_count(), 1u);
}

// Two manual reloads move the id from 0 to 1 to 2. Generation 1 dies as soon as 2 replaces it
// because nobody held it, so the live generations are 0 (held) and 2 (current), a count of 2.
TEST(IndexReader, EachReloadTakesTheNextGenerationAndEveryReaderCountsFromZero) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index, ReloadPolicy::Manual);
  const std::shared_ptr<const Searcher> held = reader.searcher();
  ASSERT_TRUE(reader.reload().has_value());
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_EQ(reader.searcher()->generation_id(), 2u);
  // The held view is untouched; the one in between died with its last holder.
  EXPECT_EQ(held->generation_id(), 0u);
  EXPECT_EQ(reader.generation_inventory().live_count(), 2u);

  const IndexReader other = open_reader(index, ReloadPolicy::Manual);
  // Ids belong to a reader, not to the index, so a second reader starts again at 0.
  EXPECT_EQ(other.searcher()->generation_id(), 0u);
}

TEST(IndexReader, ACommitMakesTheReaderReloadAndHeldSearchersKeepTheirView) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index);
  const std::shared_ptr<const Searcher> before = reader.searcher();

  // Writing meta.json with opstamp 1 is enough to trigger an OnCommit reload. The reload happens
  // in the background, so the test polls for it.
  write_meta(index, {}, 1);
  ASSERT_TRUE(wait_for_generation(reader, 1));
  EXPECT_EQ(before->generation_id(), 0u);
  EXPECT_NE(reader.searcher().get(), before.get());
}

TEST(IndexReader, AManualReaderIgnoresCommits) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index, ReloadPolicy::Manual);
  write_meta(index, {}, 1);
  // The 200 ms wait gives any commit watcher time to act. A Manual reader must still be at
  // generation 0 afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reader.searcher()->generation_id(), 0u);
}

TEST(IndexReader, ASegmentWithoutFilesFailsTheOpenAndAReloadKeepsTheCurrentSearcher) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index, ReloadPolicy::Manual);

  // The listed segment has no files, so both a fresh open and a reload of the existing reader fail
  // with OpenReadError.
  write_meta(index, {segment_without_files()}, 1);
  const Result<IndexReader> refused = IndexReader::open(index);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), EngineError::Kind::OpenReadError);
  EXPECT_EQ(refused.error().open_read_error()->kind, OpenReadError::Kind::FileDoesNotExist);

  const Result<void> failed = reader.reload();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::OpenReadError);
  EXPECT_EQ(reader.searcher()->generation_id(), 0u);

  // The failure took no generation id.
  write_meta(index, {}, 2);
  // After a valid meta.json is written, the next reload gets id 1, not 2, because the failed
  // reload took no id.
  ASSERT_TRUE(reader.reload().has_value());
  EXPECT_EQ(reader.searcher()->generation_id(), 1u);
}

TEST(IndexReader, StorageFaultsFailTheOpenAndLeaveTheCurrentSearcherOnReload) {
  struct Case {
    const char* name;
    FaultOp op;
    EngineError::Kind kind;
  };
  // Each case arms one storage operation to fail. A lock fault surfaces as LockFailed and a read
  // fault on meta.json as OpenReadError, which shows that both open and reload take the meta lock
  // and read meta.json.
  const Case cases[] = {
      {"meta lock", FaultOp::Lock, EngineError::Kind::LockFailed},
      {"meta.json read", FaultOp::Read, EngineError::Kind::OpenReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaultyDirectory faulty = FaultyDirectory::over(RamDirectory());
    // The test arms faults on `faulty` after the index got its clone, so it relies on the clone
    // sharing fault state with `faulty`.
    const Index index = Index::create(faulty.box_clone(), app_schema_for_test()).value();

    // count(op) + 1 targets the very next occurrence of the operation. For example, after 4 locks
    // so far, the 5th lock fails.
    faulty.fail_nth(c.op, faulty.count(c.op) + 1);
    const Result<IndexReader> refused = IndexReader::open(index);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), c.kind) << refused.error();

    // The armed fault was consumed by the refused open, so this open succeeds.
    const IndexReader reader = open_reader(index, ReloadPolicy::Manual);
    faulty.fail_nth(c.op, faulty.count(c.op) + 1);
    const Result<void> failed = reader.reload();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), c.kind) << failed.error();
    EXPECT_EQ(reader.searcher()->generation_id(), 0u);
    // With no fault armed, the retry succeeds and takes id 1.
    ASSERT_TRUE(reader.reload().has_value());
    EXPECT_EQ(reader.searcher()->generation_id(), 1u);
  }
}

TEST(IndexReader, AReloadWaitsForTheMetaLock) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index, ReloadPolicy::Manual);
  // Holding META_LOCK from the test blocks the reload started below until the lock is released.
  AcquireLockResult held = index.directory().acquire_lock(META_LOCK);
  ASSERT_TRUE(held.has_value());

  // The lambda captures the reader by reference. get() is called before the reader goes out of
  // scope.
  std::future<Result<void>> reload = std::async(std::launch::async, [&reader] { return reader.reload(); });
  // The reload is still waiting after 100 ms, and the searcher is unchanged.
  EXPECT_EQ(reload.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(reader.searcher()->generation_id(), 0u);
  held->release();
  EXPECT_TRUE(reload.get().has_value());
  EXPECT_EQ(reader.searcher()->generation_id(), 1u);
}

// Four threads each reload five times, 20 reloads in all, taking ids 1 to 20. After all threads
// join, the published searcher must carry 20, whichever thread finished last.
TEST(IndexReader, ConcurrentReloadsGetDistinctIdsAndTheLastIsPublished) {
  const Index index = new_empty_index();
  const IndexReader reader = open_reader(index, ReloadPolicy::Manual);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reader] {
      for (int i = 0; i < 5; ++i) {
        // A failed ASSERT here only returns from the thread's lambda. It still marks the test as
        // failed.
        ASSERT_TRUE(reader.reload().has_value());
        (void)reader.searcher()->generation_id();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reader.searcher()->generation_id(), 20u);
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// A reader per search must not read every file of every segment again: the
// files of the last searcher over an index stay open after its reader is
// dropped, for the next reader to find in the directory's cache, and go
// once readers have been opened over a few other indexes.
TEST(IndexReader, TheFilesOfTheLastSearcherOfAFewIndexesStayOpenBetweenReaders) {
  // The mmap directory needs real files, so the index lives in a temporary folder.
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.join("index").c_str(), 0755), 0);
  std::unique_ptr<MmapDirectory> directory = MmapDirectory::open(folder.join("index")).value();
  // A second directory object is built over the same path before the first is moved into the
  // index. The test relies on it seeing the same map cache.
  const MmapDirectory cache_view(*directory);
  Index index = Index::create(std::move(directory), app_schema_for_test()).value();
  {
    IndexWriter writer = IndexWriter::create(index, 1, 20'000'000).value();
    // NoMergePolicy keeps the three commits as three separate segments, which the assertions below
    // count on.
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    for (int i = 0; i < 3; ++i) {
      Document document;
      document.add_text(Field(5), "some body text");
      ASSERT_TRUE(writer.add_document(std::move(document)).has_value());
      ASSERT_TRUE(writer.commit().has_value());
    }
  }
  size_t files = 0;
  // Two readers are opened one after the other. `files` keeps the count from the second pass,
  // whose reader is dropped when the loop ends.
  for (int pass = 0; pass < 2; ++pass) {
    IndexReader reader = open_reader(index, ReloadPolicy::Manual);
    std::shared_ptr<const Searcher> searcher = reader.searcher();
    ASSERT_EQ(searcher->segment_readers().size(), 3u);
    EXPECT_EQ(searcher->total_doc_count().value(), 3u);
    files = 0;
    for (const SegmentReader& segment : searcher->segment_readers()) {
      // Only non-empty component files are counted.
      for (const FileSlice& file : segment.component_files()) files += file.len() > 0 ? 1 : 0;
    }
  }
  // At least 12 over three segments means on average four or more non-empty files per segment.
  EXPECT_GE(files, 12u);
  // After its reader has been dropped, every non-empty file of the last searcher is still mapped.
  EXPECT_EQ(cache_view.live_maps_for_test(), files);

  // Opening readers over four other indexes evicts this index's maps from the cache, leaving none
  // live.
  for (int i = 0; i < 4; ++i) {
    const std::string other = folder.join("other" + std::to_string(i));
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    Index other_index = Index::create_in_dir(other, app_schema_for_test()).value();
    (void)open_reader(other_index, ReloadPolicy::Manual);
  }
  EXPECT_EQ(cache_view.live_maps_for_test(), 0u);
}

}  // namespace
}  // namespace quorlin
