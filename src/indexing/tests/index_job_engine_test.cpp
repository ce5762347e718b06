// The indexing job over the engine's own index: what a run leaves in the
// index, read back without searching.
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "index_job_fixture.h"
#include "quorlin/common/thread.h"
#include "quorlin/index/meta_json_writer.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/faulty_directory.h"
#include "quorlin/testing/ram_directory.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/indexing/chunk_documents.h"

namespace tarnwick {
namespace {

using jobtest::JobFixture;

// A passing error that a fault sweep puts at every operation of its kind.
struct FaultCase {
  const char* name;
  quorlin::FaultOp op;
  quorlin::FaultEffect effect;
};
// A full disk at each write, a failed sync at each sync.
constexpr FaultCase kWriteAndSyncFaults[] = {
    {"full disk", quorlin::FaultOp::Write, quorlin::FaultEffect::DiskFull},
    {"failed sync", quorlin::FaultOp::Sync, quorlin::FaultEffect::IoError},
};

// The stored values of one live document, by field id.
using StoredDocument = std::map<uint32_t, std::vector<std::string>>;

class EngineJob : public JobFixture {
 protected:
  void SetUp() override {
    JobFixture::SetUp();
    std::filesystem::create_directories(root_ / "index");
    auto index = IndexBackend().create_in_dir((root_ / "index").string(), build_app_schema());
    ASSERT_TRUE(index.has_value()) << index.error();
    index_ = *index;
  }

  // Every live document's stored values, by file_path.
  std::multimap<std::string, StoredDocument> stored_documents() {
    quorlin::Index& index = *engine_index(index_.get());
    auto reader = quorlin::IndexReader::open(index);
    EXPECT_TRUE(reader.has_value());
    std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
    std::multimap<std::string, StoredDocument> out;
    const auto& segments = searcher->segment_readers();
    for (uint32_t ord = 0; ord < segments.size(); ++ord) {
      const auto& alive = segments[ord].alive_bitset();
      for (quorlin::DocId doc = 0; doc < segments[ord].max_doc(); ++doc) {
        if (alive && !alive->is_alive(doc)) continue;
        auto document = searcher->doc(quorlin::DocAddress{ord, doc});
        EXPECT_TRUE(document.has_value());
        StoredDocument values;
        for (const quorlin::FieldValue& value : *document) values[value.field.field_id()].push_back(*value.value.as_str());
        out.emplace(values[fields_.file_path.field_id()].at(0), std::move(values));
      }
    }
    return out;
  }

  // The file_stamp terms held by live documents: the stamps (which hold a
  // NUL), and the other marks, each once.
  std::vector<std::string> live_stamps() { return live_file_stamp_terms(true); }
  std::set<std::string> live_marks() {
    const std::vector<std::string> marks = live_file_stamp_terms(false);
    return {marks.begin(), marks.end()};
  }
  std::vector<std::string> live_file_stamp_terms(bool stamps) {
    auto access = open_engine_index_access(*index_);
    std::vector<std::string> out;
    auto visited = (*access)->visit_terms(fields_.file_stamp, [&](const SegmentTerm& term) -> std::expected<bool, std::string> {
      auto live = term.has_live_holder();
      if (*live && term.value().contains('\0') == stamps) out.emplace_back(term.value());
      return true;
    });
    EXPECT_TRUE(visited.has_value());
    return out;
  }

  // The file paths of the live documents whose body holds `word`.
  std::multiset<std::string> files_with(std::string_view word) {
    quorlin::Index& index = *engine_index(index_.get());
    auto reader = quorlin::IndexReader::open(index);
    EXPECT_TRUE(reader.has_value());
    std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
    const quorlin::TermQuery query(quorlin::Term::from_field_text(fields_.body, word), quorlin::IndexRecordOption::Basic);
    auto weight = query.weight(quorlin::ScoringMode::disabled(searcher->schema(), searcher.get()));
    EXPECT_TRUE(weight.has_value());
    std::multiset<std::string> out;
    const auto& segments = searcher->segment_readers();
    for (uint32_t ord = 0; ord < segments.size(); ++ord) {
      const auto& alive = segments[ord].alive_bitset();
      auto done = (*weight)->for_each(segments[ord], [&](quorlin::DocId doc, quorlin::Score) {
        if (alive && !alive->is_alive(doc)) return;
        auto document = searcher->doc(quorlin::DocAddress{ord, doc});
        ASSERT_TRUE(document.has_value());
        for (const quorlin::FieldValue& value : *document) {
          if (value.field == fields_.file_path) out.insert(std::string(*value.value.as_str()));
        }
      });
      EXPECT_TRUE(done.has_value());
    }
    return out;
  }

  // Makes `index` the one the job and the readers above use, as a restart
  // that opens it would.
  void use_index(quorlin::Result<quorlin::Index> index) {
    ASSERT_TRUE(index.has_value()) << index.error();
    index_ = std::make_shared<EngineIndex>(std::move(*index));
    if (state_) **state_->engine.lock() = index_;
  }

  size_t segment_count() {
    auto reader = quorlin::IndexReader::open(*engine_index(index_.get()));
    EXPECT_TRUE(reader.has_value());
    return reader->searcher()->segment_readers().size();
  }

  std::shared_ptr<OpenedIndex> index_;
};

TEST_F(EngineJob, WritesChunkAndStampDocumentsAndFollowsChanges) {
  write("a.txt", "alpha");
  write("b.md", "# beta");
  write("c.html", "<p>gamma</p>");
  write("d.docx", jobtest::simple_docx("delta"));
  write("e.xlsx", jobtest::simple_xlsx("epsilon"));
  write("big.txt", std::string(kChunkWindow + 100, 'w'));
  write("empty.txt", "\n");
  write("broken.xlsx", "PK broken");
  register_state({docs_.string()}, index_);
  const std::string docs = canonical_docs();
  std::string thread_name;
  app_->on_emit = [&](std::string_view name) {
    if (name == "work-started") thread_name = quorlin::current_thread_name();
  };

  ::testing::internal::CaptureStderr();
  auto first = run_index_job(app_);
  EXPECT_EQ(jobtest::sorted_lines(::testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"[tarnwick] skipped file without text " + docs + "/empty.txt\n",
                                      "[tarnwick] skipped unreadable file " + docs + "/broken.xlsx\n"}));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(index_summary_json(*first), R"({"indexed":6,"removed":0,"skipped":2,"unchanged":0,"cancelled":false,"total":8,"folders":[")" + docs + R"("]})");
  EXPECT_EQ(thread_name, "tarnwick-index");

  auto stored = stored_documents();
  EXPECT_EQ(stored.size(), 9u) << "two chunks for big.txt, one stamp-only document for each skipped file";
  EXPECT_EQ(stored.count(docs + "/big.txt"), 2u);
  auto a = stored.find(docs + "/a.txt");
  ASSERT_NE(a, stored.end());
  EXPECT_EQ(a->second, (StoredDocument{{fields_.file_name.field_id(), {"a.txt"}},
                                       {fields_.file_path.field_id(), {docs + "/a.txt"}},
                                       {fields_.body.field_id(), {"alpha"}},
                                       {fields_.root.field_id(), {docs}}}));
  EXPECT_EQ(stored.find(docs + "/d.docx")->second.at(fields_.body.field_id()), std::vector<std::string>{"delta"});
  EXPECT_EQ(stored.find(docs + "/empty.txt")->second.size(), 1u) << "file_path only: the stamp is not stored";
  EXPECT_EQ(live_stamps().size(), 8u);
  // Every document is marked, and the chunks of the file of two name it.
  EXPECT_EQ(live_marks(), (std::set<std::string>{"parts-marked", "parts:" + docs + "/big.txt"}));

  auto second = run_index_job(app_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->unchanged, 8u);
  EXPECT_EQ(second->indexed + second->skipped + second->removed, 0u);

  std::filesystem::remove(docs_ / "a.txt");
  jobtest::set_mtime(write("b.md", "# beta, edited"), 2'000'000'000);
  auto third = run_index_job(app_);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_EQ((std::array{third->indexed, third->removed, third->unchanged}), (std::array<uint64_t, 3>{1, 1, 6}));
  stored = stored_documents();
  EXPECT_EQ(stored.count(docs + "/a.txt"), 0u);
  ASSERT_EQ(stored.count(docs + "/b.md"), 1u);
  EXPECT_EQ(stored.find(docs + "/b.md")->second.at(fields_.body.field_id()), std::vector<std::string>{"# beta, edited"});
  EXPECT_EQ(live_stamps().size(), 7u);

  auto fourth = run_index_job(app_);
  ASSERT_TRUE(fourth.has_value()) << fourth.error();
  EXPECT_EQ(fourth->removed, 0u);
  EXPECT_EQ(fourth->unchanged, 7u);
}

TEST_F(EngineJob, ACancelledRunStillCommitsAndSavesTheRegistry) {
  for (int i = 0; i < 3; ++i) write("f" + std::to_string(i) + ".txt", "text");
  register_state({docs_.string() + "/"}, index_);
  app_->on_emit = [&](std::string_view name) {
    if (name == "work-started") state_->work_generation->fetch_add(1);
  };
  auto summary = run_index_job(app_);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(summary->total, 3u);
  EXPECT_EQ(summary->indexed, 0u);
  EXPECT_EQ(*read_folders(*state_), std::vector<std::string>{canonical_docs()});
  EXPECT_EQ(app_->event_names().back(), "index-complete");

  app_->on_emit = nullptr;
  auto resumed = run_index_job(app_);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(resumed->indexed, 3u);
  EXPECT_EQ(stored_documents().size(), 3u);
}

// Twenty files indexed, then all rewritten; the re-index meets a full disk
// at each write in turn, or runs out of descriptors at each file creation.
// Whatever it met, every file is at its old text or its new one, in the index
// as the run left it and as a restart opens it, and the next run finishes.
TEST_F(EngineJob, AFailedRunLeavesEveryFileAtItsOldTextOrItsNewOne) {
  constexpr int kFiles = 20;  // a commit after the sixteenth, then the final one
  auto name = [](int i) { return fmt::format("f{:02}.txt", i); };
  auto text = [](int i, std::string_view word) { return fmt::format("{}{} words", word, i); };
  for (int i = 0; i < kFiles; ++i) write(name(i), text(i, "old"));
  const quorlin::RamDirectory indexed;
  use_index(quorlin::Index::create(indexed.box_clone(), build_app_schema()));
  register_state({docs_.string()}, index_);
  auto first = run_index_job(app_);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->indexed, uint64_t{kFiles});
  for (int i = 0; i < kFiles; ++i) jobtest::set_mtime(write(name(i), text(i, "new")), 2'000'000'000);
  const std::string docs = canonical_docs();

  // Per file "old" or "new", or what its live documents hold instead.
  auto texts = [&] {
    const auto stored = stored_documents();
    std::vector<std::string> out;
    for (int i = 0; i < kFiles; ++i) {
      std::vector<std::string> bodies;
      auto [begin, end] = stored.equal_range(docs + "/" + name(i));
      for (auto it = begin; it != end; ++it) {
        auto body = it->second.find(fields_.body.field_id());
        bodies.push_back(body == it->second.end() ? "<no body>" : fmt::format("{}", fmt::join(body->second, " ")));
      }
      if (bodies == std::vector<std::string>{text(i, "old")}) out.emplace_back("old");
      else if (bodies == std::vector<std::string>{text(i, "new")}) out.emplace_back("new");
      else out.push_back(fmt::format("{}: [{}]", name(i), fmt::join(bodies, ", ")));
    }
    return out;
  };
  auto at_old_or_new = [](const std::vector<std::string>& states) {
    return std::all_of(states.begin(), states.end(), [](const std::string& s) { return s == "old" || s == "new"; });
  };

  const FaultCase cases[] = {
      {"full disk", quorlin::FaultOp::Write, quorlin::FaultEffect::DiskFull},
      {"no descriptor left", quorlin::FaultOp::Create, quorlin::FaultEffect::IoError},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto faulty_copy = [&](quorlin::RamDirectory& ram) {
      const quorlin::FaultyDirectory faulty = quorlin::FaultyDirectory::over(ram);
      use_index(quorlin::Index::open(faulty.box_clone()));
      return faulty;
    };
    uint64_t operations = 0;
    {
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = faulty_copy(ram);
      const uint64_t before = faulty.count(c.op);
      ASSERT_TRUE(run_index_job(app_).has_value());
      operations = faulty.count(c.op) - before;
    }
    std::optional<quorlin::RamDirectory> failed_part_way;
    for (uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(n);
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = faulty_copy(ram);
      faulty.fail_nth(c.op, faulty.count(c.op) + n, c.effect);
      auto run = run_index_job(app_);
      const std::vector<std::string> left = texts();
      EXPECT_TRUE(at_old_or_new(left)) << fmt::format("{}", fmt::join(left, "; "));
      use_index(quorlin::Index::open(ram.box_clone()));
      EXPECT_EQ(texts(), left) << "after a restart";
      const bool some_new = std::count(left.begin(), left.end(), "new") > 0;
      if (!run && some_new && !failed_part_way) failed_part_way.emplace(ram.copy_for_test());
    }
    ASSERT_TRUE(failed_part_way.has_value()) << "no fault stopped the run after a commit";
    use_index(quorlin::Index::open(failed_part_way->box_clone()));
    auto finished = run_index_job(app_);
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(texts(), std::vector<std::string>(kFiles, "new"));
  }
}

// A re-index that edits, removes and adds files (so that it deletes
// documents of committed segments) meets a full disk at each write in turn,
// or a failed sync at each sync. Whatever the failed run left behind, the
// next run, by this process or by a restart, succeeds and leaves every file
// indexed at its current text.
TEST_F(EngineJob, TheRunAfterAFullDiskOrAFailedSyncSucceedsWhereverItCame) {
  auto name = [](int i) { return fmt::format("f{}.txt", i); };
  auto text = [](int i, std::string_view word) { return fmt::format("{}{} words", word, i); };
  for (int i = 0; i < 6; ++i) write(name(i), text(i, "old"));
  const quorlin::RamDirectory indexed;
  use_index(quorlin::Index::create(indexed.box_clone(), build_app_schema()));
  register_state({docs_.string()}, index_);
  auto first = run_index_job(app_);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Edited, removed, kept, added.
  for (int i = 0; i < 2; ++i) jobtest::set_mtime(write(name(i), text(i, "new")), 2'000'000'000);
  std::filesystem::remove(docs_ / name(2));
  write(name(6), text(6, "new"));
  const std::string docs = canonical_docs();
  std::map<std::string, std::vector<std::string>> current;
  for (int i : {0, 1, 6}) current[docs + "/" + name(i)] = {text(i, "new")};
  for (int i : {3, 4, 5}) current[docs + "/" + name(i)] = {text(i, "old")};

  // Path -> the bodies of its live documents.
  auto bodies = [&] {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [path, values] : stored_documents()) {
      auto body = values.find(fields_.body.field_id());
      out[path].push_back(body == values.end() ? "<no body>" : fmt::format("{}", fmt::join(body->second, " ")));
    }
    return out;
  };

  for (const FaultCase& c : kWriteAndSyncFaults) {
    uint64_t operations = 0;
    {
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = quorlin::FaultyDirectory::over(ram);
      use_index(quorlin::Index::open(faulty.box_clone()));
      const uint64_t before = faulty.count(c.op);
      auto run = run_index_job(app_);
      ASSERT_TRUE(run.has_value()) << run.error();
      ASSERT_EQ(bodies(), current);
      operations = faulty.count(c.op) - before;
    }
    uint64_t failed = 0;
    for (uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(fmt::format("{} {} of {}", c.name, n, operations));
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = quorlin::FaultyDirectory::over(ram);
      use_index(quorlin::Index::open(faulty.box_clone()));
      const quorlin::SegmentUpdater::HeldTasksReleaseForTest release_held;
      const uint64_t nth = faulty.count(c.op) + n;
      faulty.fail_nth(c.op, nth, c.effect);
      // The engine's thread that meets the fault keeps what its task held for
      // as long as it can: the failed command's writer must not leave it at
      // work for the next one to meet.
      faulty.run_before_nth(c.op, nth, [] { quorlin::SegmentUpdater::hold_running_task_for_test(); });
      ::testing::internal::CaptureStderr();
      if (!run_index_job(app_)) ++failed;
      ::testing::internal::GetCapturedStderr();
      const quorlin::RamDirectory left = ram.copy_for_test();
      faulty.clear_faults();  // the disk is back
      {
        SCOPED_TRACE("the same process");
        auto next = run_index_job(app_);
        ASSERT_TRUE(next.has_value()) << next.error();
        EXPECT_EQ(bodies(), current);
      }
      {
        SCOPED_TRACE("a restart");
        use_index(quorlin::Index::open(left.box_clone()));
        auto next = run_index_job(app_);
        ASSERT_TRUE(next.has_value()) << next.error();
        EXPECT_EQ(bodies(), current);
      }
    }
    EXPECT_GT(failed, operations / 2) << c.name << ": most operations of the run are needed";
  }
}

// A few hundred files make a few dozen commits; the index keeps few
// segments because they are merged, and what the merges keep is exactly
// what the runs left: edited files under their new text only, removed files
// gone, every file once.
TEST_F(EngineJob, RunsOverManyFilesLeaveFewMergedSegmentsHoldingEveryChange) {
  constexpr int kFiles = 320;
  auto body = [](int i, std::string_view word) { return fmt::format("shared {}{} text", word, i); };
  for (int i = 0; i < kFiles; ++i) write(fmt::format("d{}/f{:03}.txt", i % 4, i), body(i, "old"));
  register_state({docs_.string()}, index_);
  const std::string docs = canonical_docs();
  auto path_of = [&](int i) { return fmt::format("{}/d{}/f{:03}.txt", docs, i % 4, i); };

  auto first = run_index_job(app_);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((std::array{first->indexed, first->total, first->removed}), (std::array<uint64_t, 3>{kFiles, kFiles, 0}));
  EXPECT_LE(segment_count(), 8u) << "about twenty commits, merged";
  EXPECT_EQ(files_with("shared").size(), size_t{kFiles});

  // Every seventh file edited, every fifth (not edited) removed.
  std::set<std::string> edited, removed, kept;
  for (int i = 0; i < kFiles; ++i) {
    if (i % 7 == 0) {
      const std::string path = write(fmt::format("d{}/f{:03}.txt", i % 4, i), body(i, "new"));
      jobtest::set_mtime(path, 2'000'000'000);
      edited.insert(path_of(i));
    } else if (i % 5 == 0) {
      std::filesystem::remove(docs_ / fmt::format("d{}/f{:03}.txt", i % 4, i));
      removed.insert(path_of(i));
    } else {
      kept.insert(path_of(i));
    }
  }
  auto second = run_index_job(app_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((std::array{second->indexed, second->removed, second->unchanged, second->total}),
            (std::array<uint64_t, 4>{edited.size(), removed.size(), kept.size(), kFiles - removed.size()}));
  EXPECT_LE(segment_count(), 8u);

  std::multiset<std::string> expected_shared(kept.begin(), kept.end());
  expected_shared.insert(edited.begin(), edited.end());
  EXPECT_EQ(files_with("shared"), expected_shared) << "every file once, no removed one";
  for (int i = 0; i < kFiles; i += (i % 5 == 0 || i % 7 == 0) ? 1 : 3) {  // edited, removed, and some kept
    const std::string path = path_of(i);
    const std::string old_word = fmt::format("old{}", i), new_word = fmt::format("new{}", i);
    const bool is_edited = edited.contains(path), is_kept = kept.contains(path);
    EXPECT_EQ(files_with(old_word), is_kept ? std::multiset<std::string>{path} : std::multiset<std::string>{}) << path;
    EXPECT_EQ(files_with(new_word), is_edited ? std::multiset<std::string>{path} : std::multiset<std::string>{}) << path;
  }
  EXPECT_EQ(live_stamps().size(), kFiles - removed.size());

  auto third = run_index_job(app_);
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_EQ(third->unchanged, kFiles - removed.size());
  EXPECT_EQ(third->indexed + third->removed, 0u);
}

// An add or a remove whose change of the folder list fails (the list's file
// has become a folder) after the run marked the index leaves the index as it
// found it: unmarked, so that no start takes the failure for a run cut short;
// marked by a run cut short before, with that mark.
TEST_F(EngineJob, AFolderChangeThatFailsLeavesTheIndexAsItFoundIt) {
  write("a.txt", "alpha");
  const std::string other = (root_ / "other").string();
  std::filesystem::create_directories(other);
  register_state({docs_.string()}, index_);
  ASSERT_TRUE(run_index_job(app_).has_value());
  const std::vector<std::string> listed = *read_folders(*state_);
  const quorlin::Index& index = *engine_index(index_.get());
  auto set_payload = [&](std::optional<std::string> payload) {
    auto meta = index.load_metas();
    ASSERT_TRUE(meta.has_value());
    meta->payload = std::move(payload);
    ASSERT_TRUE(quorlin::write_meta_json(*meta, index.directory()).has_value());
  };
  auto failing = [&](std::function<void(std::vector<std::string>&)> apply) {
    return FolderChange{.apply =
                            [&, apply](std::vector<std::string>& folders) {
                              apply(folders);
                              std::filesystem::remove(state_->folders_file);
                              std::filesystem::create_directories(state_->folders_file + "/in-the-way");
                            },
                        .undo = [](std::vector<std::string>&) {}};
  };
  const std::string cut_short = std::string(kRunMark) + " 5e6f";
  for (const std::optional<std::string>& found : {std::optional<std::string>(), std::optional(cut_short)}) {
    for (const bool adding : {true, false}) {
      SCOPED_TRACE(fmt::format("{} over the payload {}", adding ? "add" : "remove", found.value_or("none")));
      ASSERT_NO_FATAL_FAILURE(set_payload(found));
      auto run = run_index_job_with(app_, open_engine_index_access,
                                    adding ? failing([&](auto& folders) { folders.push_back(other); })
                                           : failing([](auto& folders) { folders.clear(); }));
      ASSERT_FALSE(run.has_value());
      std::filesystem::remove_all(state_->folders_file);
      ASSERT_TRUE(write_folder_file(state_->folders_file, listed).has_value());
      EXPECT_EQ(*read_folders(*state_), listed);
      auto meta = index.load_metas();
      ASSERT_TRUE(meta.has_value());
      EXPECT_EQ(meta->payload, found) << run.error();
      EXPECT_EQ(index_->unfinished(), found.has_value());
    }
  }
}

// An add whose run meets a full disk at each write in turn, or a failed sync
// at each sync: the index ends as it was and unmarked, or marked by the run,
// never changed and unmarked. A commit whose "meta.json" is in place though
// the folder's sync after it failed stands, and its add with it.
TEST_F(EngineJob, AnAddThatFailsAfterItsFirstDocumentsKeepsItsMark) {
  write("a.txt", "alpha");
  const std::filesystem::path other = root_ / "other";
  std::filesystem::create_directories(other);
  for (int i = 0; i < 20; ++i) jobtest::put_file(other / fmt::format("f{}.txt", i), "beta");
  const quorlin::RamDirectory indexed;
  use_index(quorlin::Index::create(indexed.box_clone(), build_app_schema()));
  register_state({docs_.string()}, index_);
  ASSERT_TRUE(run_index_job(app_).has_value());
  const auto before = stored_documents();
  auto adding = [&] {
    return FolderChange{.apply = [&](std::vector<std::string>& folders) { folders.push_back(other.string()); },
                        .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other.string()); }};
  };
  for (const FaultCase& c : kWriteAndSyncFaults) {
    uint64_t operations = 0;
    {
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = quorlin::FaultyDirectory::over(ram);
      use_index(quorlin::Index::open(faulty.box_clone()));
      ASSERT_TRUE(run_index_job(app_, adding()).has_value());
      operations = faulty.count(c.op);
    }
    int marked = 0;
    for (uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE(fmt::format("{} at operation {} of {}", c.name, n, operations));
      ASSERT_TRUE(write_folder_file(state_->folders_file, {docs_.string()}).has_value());
      quorlin::RamDirectory ram = indexed.copy_for_test();
      const quorlin::FaultyDirectory faulty = quorlin::FaultyDirectory::over(ram);
      faulty.fail_nth(c.op, faulty.count(c.op) + n, c.effect);
      use_index(quorlin::Index::open(faulty.box_clone()));
      const bool added = run_index_job(app_, adding()).has_value();
      use_index(quorlin::Index::open(ram.box_clone()));
      auto meta = engine_index(index_.get())->load_metas();
      ASSERT_TRUE(meta.has_value());
      auto folders = read_folders(*state_);
      ASSERT_TRUE(folders.has_value());
      if (added) {
        EXPECT_EQ(*folders, (std::vector<std::string>{docs_.string(), other.string()}));
        EXPECT_EQ(meta->payload, std::nullopt);
        EXPECT_EQ(stored_documents().size(), before.size() + 20);
      } else if (is_run_mark(meta->payload)) {
        ++marked;
      } else {
        EXPECT_EQ(*folders, std::vector<std::string>{docs_.string()});
        EXPECT_EQ(meta->payload, std::nullopt);
        EXPECT_EQ(stored_documents(), before);
      }
    }
    EXPECT_GT(marked, 0) << c.name << ": no fault came after the run's first documents";
  }
}

// A run that fails on the index has its files checked: damage marks the
// index for a rebuild, another writer holding it does not.
TEST_F(EngineJob, ARunThatFailsOnADamagedIndexMarksIt) {
  write("a.txt", "alpha");
  register_state({docs_.string()}, index_);
  **state_->needs_reindex.lock() = false;
  ASSERT_TRUE(run_index_job(app_).has_value());

  std::expected<IndexSummary, std::string> busy;
  {
    auto writer = quorlin::IndexWriter::create(*engine_index(index_.get()), 1, 16 << 20);
    ASSERT_TRUE(writer.has_value());
    busy = run_index_job(app_);
  }
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().starts_with("Failed to acquire Lockfile: LockBusy")) << busy.error();
  EXPECT_FALSE(**state_->needs_reindex.lock());

  jobtest::put_file(root_ / "index" / "meta.json", "{\"segments\": [");
  ::testing::internal::CaptureStderr();
  auto damaged = run_index_job(app_);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(**state_->needs_reindex.lock()) << damaged.error();
}

}  // namespace
}  // namespace tarnwick
