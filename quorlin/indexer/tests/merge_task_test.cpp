// A merge that fails or is cut short must cost nothing: at every storage
// fault and every power cut during a merge, and when the writer commits,
// waits or is dropped while a merge writes, "meta.json" names only whole
// segments holding exactly the committed documents, the writer goes on,
// and the merge's partial files are collected.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <optional>
#include <random>
#include <vector>

#include "model_index.h"
#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/indexer/segment_serializer.h"
#include "quorlin/indexer/segment_updater.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

using test::IndexModel;
using test::model_schema;

constexpr uint64_t kBudget = 50'000'000;

// Three committed segments of six documents with deletions among them, and
// the model of what they hold; built once, each trial works on a copy.
struct BuiltIndex {
  RamDirectory ram;
  IndexModel model;
  int next_id = 0;
};

const BuiltIndex& built_index() {
  static const BuiltIndex built = [] {
    BuiltIndex b;
    const Index index = Index::create(b.ram.box_clone(), model_schema()).value();
    IndexWriter writer = IndexWriter::create(index, 1, kBudget).value();
    writer.set_merge_policy(std::make_unique<NoMergePolicy>());
    std::mt19937 rng(5);
    for (int s = 0; s < 3; ++s) {
      for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(writer.add_document(b.model.add(fmt::format("d{}", b.next_id++), test::random_body(rng))));
      }
      EXPECT_TRUE(writer.commit());
    }
    writer.delete_term(b.model.delete_id("d4"));
    writer.delete_term(b.model.delete_word("golf"));
    EXPECT_TRUE(writer.commit());
    return b;
  }();
  return built;
}

// A writer over a copy of the built index, through a FaultyDirectory;
// merges are started by the test.
struct MergeScene {
  MergeScene()
      : ram(built_index().ram.copy_for_test()),
        faulty(FaultyDirectory::over(ram)),
        model(built_index().model),
        next_id(built_index().next_id) {
    index.emplace(Index::open(faulty.box_clone()).value());
    writer.emplace(IndexWriter::create(*index, 1, kBudget).value());
    writer->set_merge_policy(std::make_unique<NoMergePolicy>());
    updater.emplace(writer->segment_updater());
  }

  void add(std::mt19937& rng) {
    EXPECT_TRUE(writer->add_document(model.add(fmt::format("d{}", next_id++), test::random_body(rng))));
  }
  // Merges every committed segment and waits for the merge.
  Result<std::optional<SegmentMeta>> merge_committed() const {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : updater->segment_manager().get_mergeable_segments({}).first) {
      ids.push_back(meta.id());
    }
    return updater->start_merge(MergeOperation(updater->merge_operations(), updater->load_meta()->opstamp, ids)).wait();
  }
  // Returns once the tasks queued so far (the collection after a failed
  // merge) have run.
  void settle() const { (void)updater->schedule_task<void>([] { return Result<void>{}; }).wait(); }
  Index reopened() const { return Index::open(ram.box_clone()).value(); }

  RamDirectory ram;
  FaultyDirectory faulty;
  std::optional<Index> index;
  std::optional<IndexWriter> writer;
  std::optional<SegmentUpdater> updater;  // outlives the writer, as a running merge does
  IndexModel model;
  int next_id;
};

std::vector<SegmentId> registered_ids(const SegmentUpdater& updater) {
  std::vector<SegmentId> ids;
  for (const SegmentMeta& meta : updater.segment_manager().get_mergeable_segments({}).first) ids.push_back(meta.id());
  std::ranges::sort(ids);
  return ids;
}

// A fault at each storage operation of a merge, one fault per run: the merge
// fails or succeeds, the committed documents stay what they were, and the
// writer still takes documents and commits, after which no file is left
// that "meta.json" does not name. After a power cut the writer is dropped
// and the folder, as the disk kept it, is reopened.
TEST(MergeTask, FaultAtAnyStepKeepsTheCommittedIndex) {
  const struct {
    const char* name;
    FaultOp op;
    FaultEffect effect;
    bool fails_merges = true;  // a collection that cannot delete leaves the merge done
  } cases[] = {
      {"read", FaultOp::Read, FaultEffect::IoError},
      {"create", FaultOp::Create, FaultEffect::IoError},
      {"write", FaultOp::Write, FaultEffect::IoError},
      {"disk full", FaultOp::Write, FaultEffect::DiskFull},
      {"sync", FaultOp::Sync, FaultEffect::IoError},
      {"rename", FaultOp::Rename, FaultEffect::IoError},
      {"delete", FaultOp::Delete, FaultEffect::IoError, false},
      {"power cut at a create", FaultOp::Create, FaultEffect::PowerLoss},
      {"power cut at a write", FaultOp::Write, FaultEffect::PowerLoss},
      {"power cut at a sync", FaultOp::Sync, FaultEffect::PowerLoss},
      {"power cut at a rename", FaultOp::Rename, FaultEffect::PowerLoss},
  };
  for (const auto& c : cases) {
    int failed_merges = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("{}, operation {} of the merge", c.name, n));
      MergeScene scene;
      const std::vector<SegmentId> before = test::committed_segment_ids(scene.ram);
      const uint64_t start = scene.faulty.count(c.op);
      scene.faulty.fail_nth(c.op, start + n, c.effect);
      const auto merged = scene.merge_committed();
      scene.settle();
      const bool fired = scene.faulty.count(c.op) >= start + n;
      scene.faulty.clear_faults();
      if (!merged) {
        ++failed_merges;
        // Only a fault after "meta.json" was replaced (the folder's sync)
        // leaves the merged segment named.
        const std::vector<SegmentId> now = test::committed_segment_ids(scene.ram);
        EXPECT_TRUE(now == before || now.size() == 1) << merged.error();
        // Failed before its end: the registers are as they were, and the
        // merge's files went at once.
        if (registered_ids(*scene.updater) == before && c.effect != FaultEffect::PowerLoss) {
          EXPECT_EQ(test::unreferenced_files(scene.ram), std::vector<std::string>{}) << merged.error();
        }
      }

      if (c.effect == FaultEffect::PowerLoss) {
        scene.writer.reset();
        auto writer = IndexWriter::create(scene.reopened(), 1, kBudget);
        ASSERT_TRUE(writer) << writer.error();
        scene.writer.emplace(std::move(*writer));
      }
      test::expect_index_matches(scene.reopened(), scene.model);
      std::mt19937 rng(n);
      scene.add(rng);
      ASSERT_TRUE(scene.writer->commit());
      test::expect_index_matches(scene.reopened(), scene.model);
      EXPECT_EQ(test::unreferenced_files(scene.ram), std::vector<std::string>{});
      if (!fired) break;
    }
    if (c.fails_merges) {
      EXPECT_GT(failed_merges, 0) << c.name;
    }
  }
}

// A fault at each sync and each write of a commit that deletes documents
// of committed segments, one fault per run. Only a fault after "meta.json"
// was replaced (the folder's sync) leaves the commit named, and then the
// writer keeps the records of the files it names: the collection after a
// failed merge, the writer's drop and the next writer's commit must leave
// every file that "meta.json" names, and the index what the model says.
TEST(MergeTask, ACommitFaultThenCollectionsKeepEveryFileMetaJsonNames) {
  const struct {
    const char* name;
    FaultOp op;
    FaultEffect effect;
  } cases[] = {
      {"sync", FaultOp::Sync, FaultEffect::IoError},
      {"write", FaultOp::Write, FaultEffect::DiskFull},
  };
  for (const auto& c : cases) {
    int named_after_a_fault = 0;
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(fmt::format("{}, operation {} of the addition and its commit", c.name, n));
      MergeScene scene;
      ASSERT_EQ(test::missing_files(scene.ram), std::vector<std::string>{});
      scene.updater->set_merge_runner(
          [](const SegmentUpdater&, std::vector<SegmentEntry>, MergeOperation) -> Result<std::optional<SegmentMeta>> {
            return std::unexpected(EngineError::internal_error("merge refused"));
          });
      const Opstamp last_commit = scene.reopened().load_metas()->opstamp;
      // Counted from before the addition: the worker creates the segment's
      // files as soon as the document arrives.
      const uint64_t nth = scene.faulty.count(c.op) + n;
      scene.faulty.fail_nth(c.op, nth, c.effect);
      const IndexModel before = scene.model;
      scene.writer->delete_term(scene.model.delete_word("alpha"));
      std::mt19937 rng(n);
      scene.add(rng);
      const IndexModel after = scene.model;
      const auto committed = scene.writer->commit();
      const bool fired = scene.faulty.count(c.op) >= nth;
      scene.faulty.clear_faults();
      const bool named = scene.reopened().load_metas()->opstamp != last_commit;
      if (committed) {
        EXPECT_TRUE(named);
      }
      if (!committed && named) {
        EXPECT_EQ(c.op, FaultOp::Sync) << committed.error();
        ++named_after_a_fault;
      }
      scene.model = named ? after : before;

      const auto expect_whole = [&scene](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(test::missing_files(scene.ram), std::vector<std::string>{});
        test::expect_index_matches(scene.reopened(), scene.model);
      };
      expect_whole("after the commit");
      ASSERT_FALSE(scene.merge_committed());
      scene.settle();
      expect_whole("after the collection of a failed merge");
      scene.writer.reset();
      scene.updater.reset();
      expect_whole("after the drop");

      auto writer = IndexWriter::create(*scene.index, 1, kBudget);
      ASSERT_TRUE(writer) << writer.error();
      writer->set_merge_policy(std::make_unique<NoMergePolicy>());
      EXPECT_TRUE(writer->add_document(scene.model.add("next", test::random_body(rng))));
      auto next = writer->commit();
      ASSERT_TRUE(next) << next.error();
      expect_whole("after the next writer's commit");
      EXPECT_EQ(test::unreferenced_files(scene.ram), std::vector<std::string>{});
      if (!fired) break;
    }
    if (c.op == FaultOp::Sync) {
      EXPECT_GT(named_after_a_fault, 0) << "no fault came after the replacement";
    }
  }
}

// A merge that its writer leaves running may go on reading, but from the
// drop on it creates, replaces and deletes nothing: the lock is free, and
// the folder, ".managed.json" above all, may be another writer's. This one
// is past its last look at the kill, about to create its segment's files.
TEST(MergeTask, AMergeLeftByADroppedWriterChangesNoFile) {
  MergeScene scene;
  std::promise<void> started;
  std::promise<void> resume;
  scene.updater->set_merge_runner(
      [&started, resumed = resume.get_future().share()](const SegmentUpdater& updater, std::vector<SegmentEntry>,
                                                        MergeOperation) -> Result<std::optional<SegmentMeta>> {
        started.set_value();
        resumed.wait();
        QUORLIN_TRY(SegmentSerializer::open(updater.index().new_segment(), true));
        return std::nullopt;
      });
  auto merge = std::async(std::launch::async, [&scene] { return scene.merge_committed(); });
  started.get_future().wait();
  scene.writer.reset();

  constexpr FaultOp kChanges[] = {FaultOp::Create, FaultOp::Write, FaultOp::Sync, FaultOp::Rename, FaultOp::Delete};
  auto changes = [&scene, &kChanges] {
    std::vector<uint64_t> counts;
    for (const FaultOp op : kChanges) counts.push_back(scene.faulty.count(op));
    return counts;
  };
  const std::vector<uint64_t> at_drop = changes();
  resume.set_value();
  const auto merged = merge.get();
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().to_string().find("the index writer was dropped"), std::string::npos) << merged.error();
  EXPECT_EQ(changes(), at_drop);
  // Nothing of it is in the way of the next writer.
  auto writer = IndexWriter::create(scene.reopened(), 1, kBudget);
  ASSERT_TRUE(writer) << writer.error();
  std::mt19937 rng(4);
  EXPECT_TRUE(writer->add_document(scene.model.add("late", test::random_body(rng))));
  ASSERT_TRUE(writer->commit());
  test::expect_index_matches(scene.reopened(), scene.model);
  EXPECT_EQ(test::unreferenced_files(scene.ram), std::vector<std::string>{});
}

// While a merge is half-way through writing its segment, a commit
// names only whole segments; dropping the writer makes the merge end
// without naming its segment; waiting for merges lets it end and be named.
// Either way nothing but whole committed segments is left after the next
// commit.
TEST(MergeTask, CommitDropOrWaitWhileAMergeWrites) {
  uint64_t creates_per_merge = 0;
  {
    MergeScene dry_run;
    const uint64_t start = dry_run.faulty.count(FaultOp::Create);
    ASSERT_TRUE(dry_run.merge_committed());
    creates_per_merge = dry_run.faulty.count(FaultOp::Create) - start;
    ASSERT_GT(creates_per_merge, 1u);
  }
  enum class Then { DropWriter, WaitForMerges };
  for (const Then then : {Then::DropWriter, Then::WaitForMerges}) {
    SCOPED_TRACE(then == Then::DropWriter ? "drop" : "wait");
    MergeScene scene;
    const std::vector<SegmentId> before = test::committed_segment_ids(scene.ram);
    std::promise<void> paused;
    std::promise<void> resume;
    // Once the merge has created its last file, at its next write (of a
    // segment file, not of the list of managed files: the commit below needs
    // that list's lock).
    const FaultyDirectory& faulty = scene.faulty;
    faulty.run_before_nth(FaultOp::Create, faulty.count(FaultOp::Create) + creates_per_merge,
                          [&faulty, &paused, resumed = resume.get_future().share()] {
                            faulty.run_before_nth(FaultOp::Write, faulty.count(FaultOp::Write) + 1, [&paused, resumed] {
                              paused.set_value();
                              resumed.wait();
                            });
                          });
    auto merge = std::async(std::launch::async, [&scene] { return scene.merge_committed(); });
    paused.get_future().wait();

    std::mt19937 rng(3);
    scene.add(rng);
    ASSERT_TRUE(scene.writer->commit());
    std::vector<SegmentId> committed = test::committed_segment_ids(scene.ram);
    EXPECT_EQ(committed.size(), before.size() + 1);
    test::expect_index_matches(scene.reopened(), scene.model);

    if (then == Then::DropWriter) {
      scene.writer.reset();
      resume.set_value();
      const auto merged = merge.get();
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().to_string(), "System error.'Segment updater killed'");
      EXPECT_EQ(test::committed_segment_ids(scene.ram), committed);
    } else {
      auto waited = std::async(std::launch::async,
                               [&scene] { return IndexWriter::wait_merging_threads(*std::move(scene.writer)); });
      resume.set_value();
      ASSERT_TRUE(merge.get());
      ASSERT_TRUE(waited.get());
      EXPECT_EQ(test::committed_segment_ids(scene.ram).size(), 2u);  // the merged one and the commit's
    }
    // The next writer's first commit collects what is left: the files of the
    // merge thrown away, or of the segments merged.
    auto writer = IndexWriter::create(scene.reopened(), 1, kBudget);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->commit());
    test::expect_index_matches(scene.reopened(), scene.model);
    EXPECT_EQ(test::unreferenced_files(scene.ram), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorlin
