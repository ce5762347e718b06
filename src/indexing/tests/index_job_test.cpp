/*
 * Tests the folder walk directly and the indexing job against the fixture's model index, with no
 * engine involved. The FolderWalk tests call is_hidden_entry and walk_regular_files over a
 * temporary folder. Each IndexJob test writes files under docs/, registers AppState with a folder
 * list and calls run_model. It then checks the summary counts, the model's live documents, the
 * emitted events, the lines captured from standard error and the saved folder list. Failures,
 * panics and cancels are injected through the hooks on ModelIndex, and a cancel is a bump of
 * work_generation. Tests that need the run on another thread use std::async with promises to meet
 * it at chosen points.
 */
#include "tarnwick/indexing/index_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "index_job_fixture.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/indexing/chunk_documents.h"
#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/folder_walk.h"
#include "xls_writer.h"

namespace tarnwick {
namespace {

using jobtest::JobFixture;
using jobtest::ModelDocument;

// Only the last path component is judged. A trailing slash is ignored, a dot-named parent does not
// hide its child, and "/" and a name ending in a dot are not hidden. The last case shows that a
// dot followed by a byte that is not UTF-8 is not treated as hidden.
TEST(FolderWalk, HiddenEntries) {
  struct Case {
    std::string_view path;
    bool hidden;
  };
  const Case cases[] = {
      {"/a/.git", true},     {"/a/.hidden/", true}, {".x.txt", true},  {"/a/b.txt", false},
      {"/a/.b/c.txt", false}, {"/", false},          {"/a/x.", false},  {"/a/.\xFF", false},
  };
  // The path is streamed after the check so that a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(is_hidden_entry(c.path), c.hidden) << c.path;
}

// The tree holds every kind of entry the walk must pass over: a hidden file, a hidden folder, a
// file link, a folder link and a FIFO. Only the three plain files outside hidden entries may be
// reported.
TEST(FolderWalk, ReportsRegularFilesOnlyAndStopsWhenAsked) {
  quorlin::TempFolder dir;
  std::filesystem::path root(dir.path());
  std::filesystem::create_directories(root / "sub" / "deep");
  std::filesystem::create_directories(root / ".hidden");
  for (const char* name : {"a.txt", "sub/b.txt", "sub/deep/c.md", "sub/.d.txt", ".hidden/e.txt"}) {
    jobtest::put_file(root / name, "x");
  }
  std::filesystem::create_symlink(root / "a.txt", root / "link.txt");
  std::filesystem::create_directory_symlink(root / "sub", root / "linked");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);

  std::vector<std::string> seen;
  walk_regular_files(dir.path(), [&](const std::string& path) {
    // The root and its separator are cut off so that the comparison works on relative paths,
    // whatever the temporary folder is called.
    seen.push_back(path.substr(dir.path().size() + 1));
    return true;
  });
  // The walk reports files in the order the system lists them, so the names are sorted before
  // comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.md"}));

  // Returning false from the callback stops the walk. The first call returns true (1 < 2) and the
  // second returns false (2 < 2), so exactly two visits show that the walk stopped at once.
  size_t visits = 0;
  walk_regular_files(dir.path(), [&](const std::string&) { return ++visits < 2; });
  EXPECT_EQ(visits, 2u);
  visits = 0;
  // This callback would always go on, so the zero count can only come from the hidden root being
  // refused before any entry is read.
  walk_regular_files((root / ".hidden").string(), [&](const std::string&) { return ++visits > 0; });
  EXPECT_EQ(visits, 0u) << "a hidden root is not walked";
}

// Adds helpers that read the model index the way the job writes it: by canonical file path and by
// field id.
class IndexJob : public JobFixture {
 protected:
  // The live documents whose file_path is `path` (under the docs folder).
  std::vector<const ModelDocument*> documents_of(const std::string& name) const {
    // The job stores canonical paths, so the lookup builds the path from canonical_docs() rather
    // than docs_.
    std::string path = canonical_docs() + "/" + name;
    std::vector<const ModelDocument*> out;
    for (const ModelDocument* doc : model_.live()) {
      if (doc->holds(fields_.file_path.field_id(), path)) out.push_back(doc);
    }
    return out;
  }
  std::vector<std::string> values(const ModelDocument& doc, quorlin::Field field) const {
    auto at = doc.values.find(field.field_id());
    // A document without the field gives an empty list, so a missing value fails the comparison
    // instead of throwing from the lookup.
    return at == doc.values.end() ? std::vector<std::string>{} : at->second;
  }
  // Whether work_lock and the engine lock, which a search takes, can both be
  // taken within 10 s.
  bool a_search_can_run() {
    // Polls both locks every 5 ms until the deadline. A run that still holds either lock makes
    // this return false after 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      // The work guard is kept while the engine lock is tried, and both are released when the
      // function returns. The probe therefore leaves no lock held.
      auto work = state_->work_lock.try_lock();
      if (work.has_value() && state_->engine.try_lock().has_value()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Registers the docs folder, holding a.txt, beside the folder "other",
  // holding b.txt, which is not registered. Result: the path of "other".
  std::string register_docs_beside_another_folder() {
    write("a.txt", "alpha");
    const std::string other = (root_ / "other").string();
    std::filesystem::create_directories(other);
    jobtest::put_file(root_ / "other" / "b.txt", "beta");
    register_state({docs_.string()});
    return other;
  }
  // All five counts are compared as one array, so a failure prints every count at once instead of
  // stopping at the first mismatch.
  void expect_counts(const IndexSummary& s, uint64_t indexed, uint64_t removed, uint64_t skipped, uint64_t unchanged,
                     uint64_t total) {
    EXPECT_EQ((std::array{s.indexed, s.removed, s.skipped, s.unchanged, s.total}),
              (std::array{indexed, removed, skipped, unchanged, total}));
  }
};

// Three runs check a full build, a run where nothing changed, and one file removed plus one
// edited. A fourth run checks that the index is then settled.
TEST_F(IndexJob, KeepsTheIndexInStepWithTheFolderAcrossRuns) {
  write("a.txt", "alpha \"quoted\"");
  write("b.md", "# beta");
  write("c.html", "<p>gamma</p>");
  write("d.docx", jobtest::simple_docx("delta"));
  write("e.xlsx", jobtest::simple_xlsx("epsilon"));
  write("sub/f.htm", "<b>zeta</b>");
  write("empty.txt", " \n\t ");
  write("broken.docx", "not a zip");
  write("notes.csv", "not supported");
  write(".hidden.txt", "never read");
  // A FIFO is not a regular file, so it must neither be read (which could block) nor be counted.
  ASSERT_EQ(::mkfifo((docs_ / "pipe.txt").c_str(), 0600), 0);
  register_state({docs_.string()});
  const std::string docs = canonical_docs();

  ::testing::internal::CaptureStderr();
  auto first = run_model();
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first.has_value()) << first.error();
  // Six files are indexed: a.txt, b.md, c.html, d.docx, e.xlsx and sub/f.htm. Two are skipped:
  // empty.txt and broken.docx. The total of 8 leaves out notes.csv (not a supported type), the
  // hidden file and the FIFO.
  expect_counts(*first, 6, 0, 2, 0, 8);
  EXPECT_FALSE(first->cancelled);
  EXPECT_EQ(first->folders, std::vector<std::string>{docs});
  // Sorted because the walk order, and so the order of the stderr lines, follows the system's
  // listing.
  EXPECT_EQ(jobtest::sorted_lines(errors),
            (std::vector<std::string>{"[tarnwick] skipped file without text " + docs + "/empty.txt\n",
                                      "[tarnwick] skipped unreadable file " + docs + "/broken.docx\n"}));

  auto chunks = documents_of("a.txt");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(values(*chunks[0], fields_.file_name), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(values(*chunks[0], fields_.body), std::vector<std::string>{"alpha \"quoted\""});
  EXPECT_EQ(values(*chunks[0], fields_.root), std::vector<std::string>{docs});
  // The body contains double quotes, so the has_quote field carries "1".
  EXPECT_EQ(values(*chunks[0], fields_.has_quote), std::vector<std::string>{"1"});
  ASSERT_EQ(values(*chunks[0], fields_.file_stamp).size(), 2u);
  // The stamp starts with the file's canonical path followed by a NUL byte. The second stamp value
  // is the "parts-marked" mark.
  EXPECT_TRUE(values(*chunks[0], fields_.file_stamp)[0].starts_with(docs + "/a.txt" + std::string(1, '\0')));
  EXPECT_EQ(values(*chunks[0], fields_.file_stamp)[1], "parts-marked");
  EXPECT_EQ(values(*documents_of("d.docx")[0], fields_.body), std::vector<std::string>{"delta"});
  EXPECT_EQ(values(*documents_of("e.xlsx")[0], fields_.body), std::vector<std::string>{"epsilon"});
  for (const char* skipped : {"empty.txt", "broken.docx"}) {
    auto stamp_only = documents_of(skipped);
    ASSERT_EQ(stamp_only.size(), 1u) << skipped;
    // A skipped file still gets a document, holding only its path and stamp. This is why the
    // second run counts all 8 files as unchanged and does not read these two again.
    EXPECT_EQ(stamp_only[0]->values.size(), 2u) << "file_path and file_stamp only";
    EXPECT_EQ(values(*stamp_only[0], fields_.file_stamp).size(), 2u) << "the stamp and the mark";
  }

  auto names = app_->event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "work-started");
  EXPECT_EQ(names.back(), "index-complete");
  const std::vector<jobtest::Event> events = app_->events();
  EXPECT_EQ(events.back().payload, index_summary_json(*first));
  // All 8 files are processed and the total is below the interval of 25, so the one progress event
  // is the one sent at the total.
  EXPECT_EQ(events_named("index-progress").size(), 1u) << "once processed reached total";
  EXPECT_EQ(jobtest::file_text(state_->folders_file), format_folder_list({docs}));
  // A run that completes clears the needs_reindex flag that registration set.
  EXPECT_FALSE(**state_->needs_reindex.lock());

  // Nothing changed: nothing is read, deleted or written; one final commit.
  const int commits = model_.commits;
  const size_t segments = model_.segments.size();
  ::testing::internal::CaptureStderr();
  auto second = run_model();
  // No file is read on an unchanged run, so no skip line is printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(second.has_value()) << second.error();
  expect_counts(*second, 0, 0, 0, 8, 8);
  // The only commit is the final one. Committing with nothing pending adds no segment, so the
  // segment count stays the same.
  EXPECT_EQ(model_.commits, commits + 1);
  EXPECT_EQ(model_.segments.size(), segments);

  // One file gone, one edited: removed once, re-indexed with the new text.
  std::filesystem::remove(docs_ / "a.txt");
  std::string edited = write("b.md", "# beta, edited");
  // A fixed last-write time far from the one just set, so the edit is seen even inside the file
  // system's time resolution.
  jobtest::set_mtime(edited, 2'000'000'000);
  auto third = run_model();
  ASSERT_TRUE(third.has_value()) << third.error();
  // b.md is re-indexed and a.txt removed. The remaining 6 of the original 8 are unchanged, and the
  // total of 7 counts only files that still exist.
  expect_counts(*third, 1, 1, 0, 6, 7);
  EXPECT_TRUE(documents_of("a.txt").empty());
  ASSERT_EQ(documents_of("b.md").size(), 1u);
  EXPECT_EQ(values(*documents_of("b.md")[0], fields_.body), std::vector<std::string>{"# beta, edited"});

  auto fourth = run_model();
  ASSERT_TRUE(fourth.has_value()) << fourth.error();
  expect_counts(*fourth, 0, 0, 0, 7, 7);
}

// Both indexing and removal commit in batches of 16, plus one final commit.
TEST_F(IndexJob, CommitsEverySixteenFilesAndSixteenDeletions) {
  struct Case {
    int files;
    int walk_commits;  // the final one included
  };
  // The folder list starts empty and is replaced per case, so each case indexes only its own caseN
  // folder.
  register_state({});
  // 15 files give only the final commit. 16 and 17 files each give one batch commit plus the final
  // one.
  for (Case c : {Case{15, 1}, Case{16, 2}, Case{17, 2}}) {
    SCOPED_TRACE(c.files);
    const std::string folder = (docs_ / fmt::format("case{}", c.files)).string();
    for (int i = 0; i < c.files; ++i) write(fmt::format("case{}/f{:02}.txt", c.files, i), "text");
    ASSERT_TRUE(save_folders(*state_, {folder}).has_value());
    // Resetting the model makes each case start from an empty index with zeroed counters.
    model_ = {};
    auto indexed = run_model();
    ASSERT_TRUE(indexed.has_value()) << indexed.error();
    EXPECT_EQ(model_.commits, c.walk_commits);

    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Only the removal run's commits are counted. With 17 files that is 17/16 = 1 full batch, 1
    // partial batch and the final commit, so 3. With 16 it is 1 + 0 + 1 = 2, and with 15 it is 0 +
    // 1 + 1 = 2.
    model_.commits = 0;
    auto removed = run_model();
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(removed->removed, static_cast<uint64_t>(c.files));
    EXPECT_EQ(model_.commits, c.files / 16 + (c.files % 16 != 0 ? 1 : 0) + 1);
    EXPECT_TRUE(model_.live().empty());
  }
}

// With 30 files, progress is sent after the 25th file and again at the total of 30.
TEST_F(IndexJob, ReportsProgressEveryTwentyFiveFilesAndAtTheTotal) {
  for (int i = 0; i < 30; ++i) write(fmt::format("f{:02}.md", i), "text");
  register_state({docs_.string()});
  ASSERT_TRUE(run_model().has_value());
  auto progress = events_named("index-progress");
  ASSERT_EQ(progress.size(), 2u);
  // The first event is sent at 25 indexed files, and its current_path is one of the docs files.
  EXPECT_TRUE(progress[0].starts_with(R"({"indexed":25,"skipped":0,"unchanged":0,"total":30,"current_path":")" +
                                      canonical_docs() + "/f"))
      << progress[0];
  EXPECT_TRUE(progress[1].starts_with(R"({"indexed":30,)")) << progress[1];
}

// The hook bumps work_generation on the first addition. The job finishes that file, then stops
// before the next one.
TEST_F(IndexJob, CancelFinishesTheCurrentFileCommitsAndEndsLikeARun) {
  for (int i = 0; i < 5; ++i) write(fmt::format("f{}.txt", i), "text");
  register_state({docs_.string()});
  model_.on_add = [this](size_t) -> std::optional<std::string> {
    state_->work_generation->fetch_add(1);
    return std::nullopt;
  };
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_TRUE(summary->cancelled);
  // One file is indexed out of a total of 5. A cancelled run still reports its summary, sends
  // index-complete and clears needs_reindex.
  expect_counts(*summary, 1, 0, 0, 0, 5);
  EXPECT_EQ(model_.live().size(), 1u);
  EXPECT_EQ(app_->event_names().back(), "index-complete");
  EXPECT_FALSE(**state_->needs_reindex.lock());

  // Cancelled during the removal pass: the deletions so far are committed.
  model_.on_add = nullptr;
  // A full run indexes the remaining four files, so all five are in the index before the removal
  // pass is cancelled.
  ASSERT_TRUE(run_model().has_value());
  std::filesystem::remove_all(docs_);
  std::filesystem::create_directories(docs_);
  int visits = 0;
  // The cancel is raised at the second term visit, with the docs folder now empty.
  model_.on_visit = [&] {
    if (++visits == 2) state_->work_generation->fetch_add(1);
  };
  auto during_removal = run_model();
  ASSERT_TRUE(during_removal.has_value()) << during_removal.error();
  EXPECT_TRUE(during_removal->cancelled);
  // Nothing is counted as removed, and all five documents are still live afterwards.
  expect_counts(*during_removal, 0, 0, 0, 0, 0);
  EXPECT_EQ(model_.live().size(), 5u);
}

// 64 MiB + 1 byte = 67,108,865 bytes, one byte over the bound.
TEST_F(IndexJob, AFileAboveSixtyFourMebibytesIsNotRead) {
  // Sparse: no byte of it is ever read.
  std::filesystem::resize_file(write("huge.txt", ""), (64u << 20) + 1);
  write("small.txt", "text");
  register_state({docs_.string()});
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->indexed, 1u);
  EXPECT_EQ(summary->skipped, 1u);
  ASSERT_EQ(documents_of("huge.txt").size(), 1u);
  // A file that is too large gets a stamp-only document, like any other skipped file.
  EXPECT_EQ(documents_of("huge.txt")[0]->values.size(), 2u) << "a stamp-only document";
  auto again = run_model();
  ASSERT_TRUE(again.has_value()) << again.error();
  // Both files are unchanged on the second run: the stamp stops huge.txt from being looked at
  // again.
  EXPECT_EQ(again->unchanged, 2u) << "the stamp keeps it from being looked at again";
}

// A file made of two chunks, so the failure comes after one of its chunks was already handed to
// the writer.
TEST_F(IndexJob, AFileWhoseWriteFailsIsLeftOutAndTriedAgain) {
  // Two chunks: the failure comes after the first was added.
  std::string big(kChunkWindow + 10, 'x');
  write("big.txt", big);
  register_state({docs_.string()});
  const std::string path = canonical_docs() + "/big.txt";
  struct Case {
    const char* name;
    bool panics;
    std::string error;
  };
  // A returned error text comes back to the caller as it is. A panic comes back as a "Could not
  // index <path>" text that names the file.
  for (const Case& c : {Case{"error", false, "An index writer was killed."},
                        Case{"panic", true, "Could not index " + path + ". Indexing stopped."}}) {
    SCOPED_TRACE(c.name);
    model_.on_add = [&](size_t added) -> std::optional<std::string> {
      // The first addition (added == 0) succeeds; the second chunk fails.
      if (added == 0) return std::nullopt;
      if (c.panics) quorlin::panic("assertion failed: writer invariant");
      return c.error;
    };
    auto failed = run_model();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.error);
    // The failed run must leave no document for big.txt, not even its first chunk.
    EXPECT_TRUE(documents_of("big.txt").empty()) << "its first chunk must not be committed with the new stamp";
    // Both locks can be taken again after the failure, so neither was left held or poisoned.
    EXPECT_TRUE(state_->work_lock.lock().has_value());
    EXPECT_TRUE(state_->engine.lock().has_value());
  }
  model_.on_add = nullptr;
  // With the hook cleared, the file is read again and both of its chunks are committed.
  auto again = run_model();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->indexed, 1u);
  EXPECT_EQ(documents_of("big.txt").size(), 2u);
}

// A panic raised while the writer is created ends the run with the fixed text. It leaves the state
// unpoisoned.
TEST_F(IndexJob, APanicOutsideTheChunkWriteLeavesTheLocksUsable) {
  write("a.txt", "alpha");
  register_state({docs_.string()});
  model_.on_create_writer = [] { quorlin::panic("assertion failed: broken"); };
  auto stopped = run_model();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kIndexingStoppedText);
  EXPECT_FALSE(state_->work_lock.is_poisoned());
  EXPECT_FALSE(state_->engine.is_poisoned());
  {
    auto flag = state_->needs_reindex.lock();
    // needs_reindex keeps the value registration gave it, because the run did not complete.
    EXPECT_TRUE(flag.has_value() && **flag) << "left as it was";
  }

  model_.on_create_writer = nullptr;
  // Nothing from the failed run is left in the way: the next run indexes the file normally.
  auto again = run_model();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->indexed, 1u);
}

// A file, or a folder below the root, replaced by a link to other text: the
// path now leads out of what the walk reads, so its old documents go and
// nothing is written for it, in this run and the later ones.
TEST_F(IndexJob, AFileOrFolderReplacedByALinkLeavesTheIndex) {
  // Each case names the file that was indexed, the entry under docs that is swapped for a link,
  // and where that link points.
  struct Case {
    const char* name;
    std::string indexed;   // under the docs folder
    std::string replaced;  // the entry that becomes a link
    std::filesystem::path target;
  };
  // The link targets hold "target words", so the check below can tell whether text was read
  // through a link.
  jobtest::put_file(root_ / "target.txt", "target words");
  std::filesystem::create_directories(root_ / "elsewhere" / "deeper");
  jobtest::put_file(root_ / "elsewhere" / "c.txt", "target words");
  jobtest::put_file(root_ / "elsewhere" / "deeper" / "c.txt", "target words");
  const Case cases[] = {
      {"a file", "a.txt", "a.txt", root_ / "target.txt"},
      {"a folder", "sub/c.txt", "sub", root_ / "elsewhere"},
      {"a folder two levels up", "sub/deeper/c.txt", "sub", root_ / "elsewhere"},
      {"a folder beside a kept file", "top/sub/c.txt", "top/sub", root_ / "elsewhere"},
  };
  // Its folder, and the folders of the others, were looked at before: none
  // of them is a link.
  write("top/kept.txt", "kept words");
  register_state({docs_.string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own file. The first run makes sure it is indexed before the entry is
    // swapped.
    write(c.indexed, "original words");
    auto first = run_model();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_EQ(documents_of(c.indexed).size(), 1u);

    // The entry is removed and replaced by a symbolic link of the same name.
    std::filesystem::remove_all(docs_ / c.replaced);
    std::filesystem::create_symlink(c.target, docs_ / c.replaced);
    auto second = run_model();
    ASSERT_TRUE(second.has_value()) << second.error();
    // The old document goes, and nothing is read through the link.
    EXPECT_EQ(second->removed, 1u);
    EXPECT_EQ(second->indexed, 0u);
    auto third = run_model();
    ASSERT_TRUE(third.has_value()) << third.error();
    // A third run finds nothing to add or remove, so the link stays out of the index for later
    // runs too.
    EXPECT_EQ(third->removed + third->indexed, 0u);
    EXPECT_TRUE(documents_of(c.indexed).empty());
    // No live document may hold the old text or the text behind the link.
    for (const ModelDocument* doc : model_.live()) {
      for (const std::string& body : values(*doc, fields_.body)) {
        EXPECT_NE(body, "original words");
        EXPECT_NE(body, "target words");
      }
    }
    // std::filesystem::remove deletes the link itself and not its target, which leaves docs clean
    // for the next case.
    std::filesystem::remove(docs_ / c.replaced);
  }
}

// An allocation failure while one file is read costs that file; one
// elsewhere in the run ends it with the fixed text and leaves the locks
// usable, like a panic.
TEST_F(IndexJob, AnAllocationFailureLeavesTheApplicationUsable) {
  write("a.txt", "alpha");
  write("b.html", "<p>beta</p>");
  register_state({docs_.string()});
  // The destructor clears the reader hook even when an ASSERT returns from the test early.
  struct HookReset {
    ~HookReset() { set_reader_hook_for_test(nullptr); }
  } reset;
  // The hook throws only for the html reader, so b.html fails and a.txt is read normally.
  set_reader_hook_for_test([](const std::string& extension) {
    if (extension == "html") throw std::bad_alloc();
  });
  ::testing::internal::CaptureStderr();
  auto per_file = run_model();
  // The failing file is named on standard error.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("b.html"), std::string::npos);
  ASSERT_TRUE(per_file.has_value()) << per_file.error();
  // a.txt is indexed and b.html is skipped, out of a total of 2.
  expect_counts(*per_file, 1, 0, 1, 0, 2);
  set_reader_hook_for_test(nullptr);

  std::filesystem::remove(docs_ / "b.html");
  // Removing b.html leaves only a file that is already indexed. The allocation failure then
  // happens outside any file read, when the writer is created.
  model_.on_create_writer = [] { throw std::bad_alloc(); };
  auto stopped = run_model();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kIndexingStoppedText);
  EXPECT_FALSE(state_->work_lock.is_poisoned());
  EXPECT_FALSE(state_->engine.is_poisoned());
  EXPECT_FALSE(state_->needs_reindex.is_poisoned());

  model_.on_create_writer = nullptr;
  auto again = run_model();
  ASSERT_TRUE(again.has_value()) << again.error();
  // Only a.txt remains, and it is unchanged.
  expect_counts(*again, 0, 0, 0, 1, 1);  // nothing was written for b.html
}

// Memory that ran short while a file was read says nothing about the file:
// it keeps its old documents, gets no new stamp, and the next run reads it
// again.
TEST_F(IndexJob, AFileReadShortOfMemoryIsReadAgainByTheNextRun) {
  // The first run indexes "old words"; the file is then rewritten with a new last-write time.
  const std::string path = write("b.html", "<p>old words</p>");
  register_state({docs_.string()});
  ASSERT_TRUE(run_model().has_value());
  write("b.html", "<p>new words</p>");
  jobtest::set_mtime(path, 2'000'000'000);
  struct HookReset {
    ~HookReset() { set_reader_hook_for_test(nullptr); }
  } reset;
  // Every reader throws, so the edited file cannot be read.
  set_reader_hook_for_test([](const std::string&) { throw std::bad_alloc(); });
  ::testing::internal::CaptureStderr();
  auto short_of_memory = run_model();
  // The skip is logged with its own reason, different from the lines for unreadable files or files
  // without text.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tarnwick] skipped file not read now " + canonical_docs() + "/b.html\n");
  ASSERT_TRUE(short_of_memory.has_value()) << short_of_memory.error();
  expect_counts(*short_of_memory, 0, 0, 1, 0, 1);
  ASSERT_EQ(documents_of("b.html").size(), 1u);
  // The file keeps its old document and its old body.
  EXPECT_EQ(values(*documents_of("b.html")[0], fields_.body), std::vector<std::string>{"old words"});

  set_reader_hook_for_test(nullptr);
  auto again = run_model();
  ASSERT_TRUE(again.has_value()) << again.error();
  // Because no new stamp was written, the next run sees the file as changed and indexes its new
  // text.
  expect_counts(*again, 1, 0, 0, 0, 1);
  ASSERT_EQ(documents_of("b.html").size(), 1u);
  EXPECT_EQ(values(*documents_of("b.html")[0], fields_.body), std::vector<std::string>{"new words"});
}

TEST_F(IndexJob, APoisonedLockEndsTheRunWithItsText) {
  write("a.txt", "alpha");
  register_state({docs_.string()});
  // Takes the lock and throws while the guard is held, then swallows the exception. The test
  // relies on this leaving the lock poisoned.
  auto poison = [](auto& mutex) {
    try {
      auto guard = mutex.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  };
  struct Case {
    const char* lock;
    std::function<void()> poison;
    // True only where the run still saves the folder list in canonical form before it stops.
    bool registry_saved;
  };
  const Case cases[] = {
      {"work_lock", [&] { poison(state_->work_lock); }, false},
      {"engine", [&] { poison(state_->engine); }, false},
      {"needs_reindex", [&] { poison(state_->needs_reindex); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    // The list is reset to the form used at registration before each case, so registry_saved can
    // be told apart.
    ASSERT_TRUE(save_folders(*state_, {docs_.string()}).has_value());
    c.poison();
    auto run = run_model();
    ASSERT_FALSE(run.has_value());
    // Each poisoned lock ends the run with the same fixed text.
    EXPECT_EQ(run.error(), kPoisonedLockText);
    EXPECT_EQ(*read_folders(*state_), std::vector<std::string>{c.registry_saved ? canonical_docs() : docs_.string()});
    // All three locks are cleared, so each case starts with only its own lock poisoned.
    state_->work_lock.clear_poison();
    state_->engine.clear_poison();
    state_->needs_reindex.clear_poison();
  }
}

TEST_F(IndexJob, AJobThreadThatStopsAnswersTheFixedText) {
  // No AppState registered: the job stops before it takes any lock.
  auto stopped = run_model();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kIndexingStoppedText);
}

// The summary's count of skipped files and the lines on standard error
// agree: each file left out is named once, with its reason.
TEST_F(IndexJob, EveryFileCountedAsSkippedIsNamedWithItsReason) {
  // Seven files: one is read and each of the other six is skipped for its own reason.
  std::filesystem::resize_file(write("huge.txt", ""), (64u << 20) + 1);  // sparse, never read
  write("empty.txt", " \n");
  write("scan.html", "<html><body><img src=\"page.png\"></body></html>");  // a scan: no text
  write("broken.docx", "not a zip");
  write("later.md", "# read next time");
  write("good.txt", "text");
  // A sheet whose cells would cost more than the bound, though its text
  // would fit: the workbook is too large to read, not without text.
  const std::vector<std::vector<std::string>> wide{std::vector<std::string>(20'000, "x")};
  // One row of 20,000 cells, each holding "x". This is the workbook that must be reported as too
  // large rather than as having no text.
  write("wide.xls", testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(wide, 20)));
  register_state({docs_.string()});
  struct HookReset {
    // The previous extraction limit is kept and put back in the destructor. The test itself runs
    // with 256 << 10 = 262,144.
    uint64_t limit = set_extraction_limit_for_test(256 << 10);
    ~HookReset() {
      set_reader_hook_for_test(nullptr);
      set_extraction_limit_for_test(limit);
    }
  } reset;
  set_reader_hook_for_test([](const std::string& extension) {
    // The md reader throws, so later.md takes the "not read now" path.
    if (extension == "md") throw std::bad_alloc();
  });
  ::testing::internal::CaptureStderr();
  auto summary = run_model();
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // good.txt is indexed and the six others are skipped, out of a total of 7.
  expect_counts(*summary, 1, 0, 6, 0, 7);
  const std::string docs = canonical_docs();
  // There is exactly one line per skipped file, and each line's wording names its reason.
  EXPECT_EQ(jobtest::sorted_lines(errors), (std::vector<std::string>{
                                               "[tarnwick] skipped file not read now " + docs + "/later.md\n",
                                               "[tarnwick] skipped file too large " + docs + "/huge.txt\n",
                                               "[tarnwick] skipped file too large " + docs + "/wide.xls\n",
                                               "[tarnwick] skipped file without text " + docs + "/empty.txt\n",
                                               "[tarnwick] skipped file without text " + docs + "/scan.html\n",
                                               "[tarnwick] skipped unreadable file " + docs + "/broken.docx\n",
                                           }));
}

TEST_F(IndexJob, ANameThatIsNotUtf8IsSkippedWithItsLine) {
  // A file name holding a byte that is not valid UTF-8.
  write("bad\xFF.txt", "text");
  write("good.txt", "text");
  register_state({docs_.string()});
  ::testing::internal::CaptureStderr();
  auto summary = run_model();
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  expect_counts(*summary, 1, 0, 1, 0, 2);
  // The logged path shows the bad byte replaced, and the file is counted as skipped.
  EXPECT_EQ(errors, "[tarnwick] skipped unreadable file " + canonical_docs() + "/bad\xEF\xBF\xBD.txt\n");
  EXPECT_EQ(model_.live().size(), 1u);
}

TEST_F(IndexJob, ResolvesNestedDuplicateAndMissingFolders) {
  write("top.txt", "top");
  write("sub/inner.txt", "inner");
  const std::string missing = (root_ / "unplugged").string();
  // The list holds a folder, a folder nested in it, the same folder spelt differently, and a path
  // that does not exist.
  register_state({docs_.string(), (docs_ / "sub").string(), docs_.string() + "/./", missing});
  // A file indexed under the missing folder stays while the folder is out of reach.
  model_.segments.push_back({ModelDocument{{{fields_.file_path.field_id(), {missing + "/kept.txt"}}}}});
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  const std::string docs = canonical_docs();
  // The spelt-differently entry is dropped. The nested folder stays, and the missing folder is
  // kept as it was given because it cannot be resolved.
  EXPECT_EQ(summary->folders, (std::vector<std::string>{docs, docs + "/sub", missing}));
  // Each file is indexed once, even though inner.txt lies under two registered folders.
  expect_counts(*summary, 2, 0, 0, 0, 2);
  // inner.txt carries both folders as roots.
  EXPECT_EQ(values(*documents_of("sub/inner.txt")[0], fields_.root),
            (std::vector<std::string>{docs, docs + "/sub"}));
  // A folder that cannot be reached does not lose its documents.
  EXPECT_EQ(model_.live_documents(fields_.file_path.field_id(), missing + "/kept.txt"), 1u);

  // The outer folder unregistered: only what the inner one holds stays.
  ASSERT_TRUE(save_folders(*state_, {docs + "/sub"}).has_value());
  // top.txt and the missing folder's file are removed. inner.txt is re-indexed because its set of
  // roots changed.
  auto narrowed = run_model();
  ASSERT_TRUE(narrowed.has_value()) << narrowed.error();
  EXPECT_EQ(narrowed->removed, 2u) << "top.txt and the missing folder's file";
  EXPECT_EQ(narrowed->indexed, 1u) << "inner.txt lost a root, so its fingerprint changed";
  EXPECT_TRUE(documents_of("top.txt").empty());
  EXPECT_EQ(values(*documents_of("sub/inner.txt")[0], fields_.root), std::vector<std::string>{docs + "/sub"});
}

TEST_F(IndexJob, ReadsTheFolderListOnceItHoldsTheWorkLock) {
  write("a.txt", "alpha");
  register_state({});
  std::future<std::expected<IndexSummary, std::string>> run;
  {
    // The work lock is held here, so the run started below must wait for it.
    auto held = state_->work_lock.lock();
    // The run goes on another thread so that this thread can change the list while the run is
    // blocked.
    run = std::async(std::launch::async, [this] { return run_model(); });
    while (app_->event_names().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // add_folder saves its list while the run waits for the lock.
    ASSERT_TRUE(save_folders(*state_, {docs_.string()}).has_value());
  }
  // The list saved while the run waited is the one it indexed, so it was read after the lock was
  // taken.
  auto summary = run.get();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->folders, std::vector<std::string>{canonical_docs()});
  EXPECT_EQ(summary->indexed, 1u);
}

// What another process saved before this run held the index's writer is the
// list this run brings the index in line with.
TEST_F(IndexJob, ReadsTheFolderListOnceItHoldsTheWriter) {
  write("a.txt", "alpha");
  register_state({});
  // The folder file is written directly, as another process would, at the moment the writer is
  // created.
  model_.on_create_writer = [&] { ASSERT_TRUE(write_folder_file(state_->folders_file, {docs_.string()}).has_value()); };
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_EQ(summary->indexed, 1u);
  EXPECT_EQ(summary->folders, std::vector<std::string>{canonical_docs()});
}

TEST_F(IndexJob, KeepsFoldersRegisteredOrRemovedWhileItRan) {
  write("a.txt", "alpha");
  const std::string other = (root_ / "other").string();
  register_state({docs_.string(), other});
  // Deletes "other" and appends "/added/meanwhile" once the writer exists, standing in for folders
  // changed while the run works.
  model_.on_create_writer = [&] {
    auto now = read_folders(*state_);
    now->erase(now->begin() + 1);
    now->push_back("/added/meanwhile");
    ASSERT_TRUE(save_folders(*state_, *now).has_value());
  };
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // The run keeps both changes made meanwhile, and the saved list matches what the summary
  // reports.
  EXPECT_EQ(summary->folders, (std::vector<std::string>{canonical_docs(), "/added/meanwhile"}));
  EXPECT_EQ(*read_folders(*state_), summary->folders);
}

// A command's folder change is made only once the run holds the writer, so a
// run refused by another writer has changed nothing; a run that fails after
// it takes back just that change, keeping what another process changed
// meanwhile.
TEST_F(IndexJob, MakesACommandsFolderChangeUnderTheWriterAndTakesItBackWhenTheRunFails) {
  // docs is registered and "other" is not. The command's change adds "other".
  const std::string other = register_docs_beside_another_folder();
  const std::vector<std::string> before = {docs_.string()};
  const std::string busy = "Failed to acquire Lockfile: LockBusy";
  struct Case {
    const char* name;
    std::optional<std::string> writer_error;
    bool writer_busy;
    // true makes the first term visit panic right after "/meanwhile" is registered.
    bool panics;                        // while the stored stamps are read
    std::optional<std::string> add_error;
    std::optional<std::string> answer;  // none: a summary
    // How many times the change's apply is expected to run: 0 when the writer is never obtained,
    // otherwise 1.
    int applied;
  };
  const Case cases[] = {
      {"refused by another writer", busy, true, false, {}, busy, 0},
      {"the writer cannot be created", "Data corrupted: meta.json", false, false, {}, "Data corrupted: meta.json", 0},
      {"a write fails", {}, false, false, "An index writer was killed.", "An index writer was killed.", 1},
      {"a panic", {}, false, true, {}, std::string(kIndexingStoppedText), 1},
      {"the run completes", {}, false, false, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_folders(*state_, before).has_value());
    // A fresh model per case, so counters and hooks from an earlier case do not carry over.
    model_ = {};
    model_.writer_error = c.writer_error;
    model_.writer_busy = c.writer_busy;
    // When the writer is created, the command's change has not been made yet.
    model_.on_create_writer = [&] { EXPECT_EQ(read_folders(*state_), before); };
    bool meanwhile = false;
    // Runs once per case: std::exchange returns the old flag, so every visit after the first
    // returns at once.
    model_.on_visit = [&] {
      if (std::exchange(meanwhile, true)) return;
      // Another process registers a folder while this run works.
      ASSERT_TRUE(
          update_folders(*state_, [](std::vector<std::string>& list) { list.push_back("/meanwhile"); }).has_value());
      if (c.panics) quorlin::panic("assertion failed: broken");
    };
    // A nullopt text lets every addition succeed. Otherwise each addition fails with that text.
    model_.on_add = [&](size_t) { return c.add_error; };
    int applied = 0;
    FolderChange adding{
        .apply =
            [&](std::vector<std::string>& folders) {
              ++applied;
              // The index is marked first, so that a kill after the change finds it so.
              EXPECT_EQ(model_.commits, 1);
              folders.push_back(other);
            },
        .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other); },
    };
    ::testing::internal::CaptureStderr();
    auto run = run_model(adding);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(applied, c.applied);
    if (c.answer) {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error(), *c.answer);
      std::vector<std::string> expected = before;
      // A failed run takes back only its own change, so the folder another process added meanwhile
      // stays.
      if (c.applied > 0) expected.push_back("/meanwhile");
      EXPECT_EQ(read_folders(*state_), expected);
      // Both the state's view and the file on disk must match.
      EXPECT_EQ(parse_folder_list(jobtest::file_text(state_->folders_file)), expected);
    } else {
      ASSERT_TRUE(run.has_value()) << run.error();
      // On success the list is canonical and holds the added folder and the one added meanwhile.
      const std::vector<std::string> expected = {canonical_docs(), *canonical_path(other), "/meanwhile"};
      EXPECT_EQ(run->folders, expected);
      EXPECT_EQ(read_folders(*state_), expected);
    }
  }
}

// A change is taken back only while the run still holds the writer, so
// that no other process's run changes the list in between, and only when
// the final commit was not made: once it was, the change stands and the
// command answers its summary.
TEST_F(IndexJob, TakesBackAChangeUnderTheWriterAndOnlyWhenNothingWasCommitted) {
  // Same setup as above: the change adds "other" to a list holding only docs.
  const std::string other = register_docs_beside_another_folder();
  const std::vector<std::string> before = {docs_.string()};
  struct Case {
    const char* name;
    std::optional<std::string> final_commit_error;
    std::optional<std::string> wait_error;
    bool taken_back;
  };
  const Case cases[] = {
      {"the final commit fails", "No space left on device (os error 28)", {}, true},
      {"the writer's threads fail after it", {}, "An error occurred in a thread: 'Worker thread failed.'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_folders(*state_, before).has_value());
    model_ = {};
    model_.final_commit_error = c.final_commit_error;
    model_.wait_error = c.wait_error;
    // The list as it is when the writer goes.
    std::vector<std::vector<std::string>> listed_at_writer_end;
    // Records the saved list each time the writer goes. Because writer_gone runs its hook only
    // once per live writer, a single entry is expected.
    model_.on_writer_gone = [&] { listed_at_writer_end.push_back(read_folders(*state_).value()); };
    FolderChange adding{
        .apply = [&](std::vector<std::string>& folders) { folders.push_back(other); },
        .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other); },
    };
    ::testing::internal::CaptureStderr();
    auto run = run_model(adding);
    ::testing::internal::GetCapturedStderr();
    // In both cases the run gave its writer up before returning.
    EXPECT_FALSE(model_.writer_alive);
    if (c.taken_back) {
      ASSERT_FALSE(run.has_value());
      EXPECT_EQ(run.error(), *c.final_commit_error);
      // The change was taken back before the writer went, so no other run could see the added
      // folder in between.
      EXPECT_EQ(listed_at_writer_end, std::vector<std::vector<std::string>>{before});
      EXPECT_EQ(read_folders(*state_), before);
    } else {
      ASSERT_TRUE(run.has_value()) << run.error();
      EXPECT_EQ(run->indexed, 2u);
      const std::vector<std::string> added = {docs_.string(), other};
      // The final commit was made, so the change stands even though the wait after it failed. The
      // run answers its summary with both files indexed.
      EXPECT_EQ(listed_at_writer_end, std::vector<std::vector<std::string>>{added});
      EXPECT_EQ(read_folders(*state_), (std::vector<std::string>{canonical_docs(), *canonical_path(other)}));
      EXPECT_EQ(model_.live().size(), 2u);
    }
  }
}

// While another process holds the folder list's lock file, a run that is to
// change the list waits for it holding none of the locks a search takes; a
// cancel ends the wait with nothing changed, and once the lock file is free
// the run goes on.
TEST_F(IndexJob, WaitsForTheListsLockFileHoldingNoLockUntilItIsFreeOrACancel) {
  // Same setup again: the change adds "other" to a list holding only docs.
  const std::string other = register_docs_beside_another_folder();
  const std::vector<std::string> before = {docs_.string()};
  const FolderChange adding{
      .apply = [&](std::vector<std::string>& folders) { folders.push_back(other); },
      .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other); },
  };
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "the lock file freed");
    ASSERT_TRUE(save_folders(*state_, before).has_value());
    model_ = {};
    std::promise<void> writer_made;
    // std::call_once guards set_value, which a promise allows only once, in case the writer is
    // created again in the same run.
    model_.on_create_writer = [&, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] { writer_made.set_value(); });
    };
    // Another process's: a lock file is held per open, this process's too.
    std::optional<quorlin::DirectoryLock> held(lock_folder_registry(state_->folders_file).value());
    auto run = std::async(std::launch::async, [&] { return run_model(adding); });
    // Waits until the run holds its writer. The run then meets the held lock file when it tries to
    // change the list.
    writer_made.get_future().wait();
    // While the run waits for the lock file, a search can still take both of its locks.
    EXPECT_TRUE(a_search_can_run()) << "the run waits holding the locks a search takes";
    if (cancel) {
      state_->work_generation->fetch_add(1);
      // The cancel must end the wait even though the lock file is still held.
      if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a cancel does not end the wait";
      }
    }
    // Releases the lock file in both cases. In the uncancelled case this is what lets the run go
    // on.
    held.reset();
    auto summary = run.get();
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->cancelled, cancel);
    if (cancel) {
      // A cancelled run made no change: the list is as before and nothing was indexed.
      EXPECT_EQ(summary->folders, before);
      EXPECT_EQ(read_folders(*state_), before);
      EXPECT_TRUE(model_.live().empty());
    } else {
      EXPECT_EQ(summary->indexed, 2u);
      EXPECT_EQ(read_folders(*state_), (std::vector<std::string>{canonical_docs(), *canonical_path(other)}));
    }
  }
}

// A failed run that finds the folder list's lock file held by another
// process takes its change back once it is free, without holding the locks
// a search takes meanwhile, only its writer; a cancel does not stop it.
TEST_F(IndexJob, AFailedRunWaitingToTakeBackItsChangeHoldsOnlyItsWriter) {
  const std::string other = register_docs_beside_another_folder();
  const std::vector<std::string> before = {docs_.string()};
  std::optional<quorlin::DirectoryLock> held;
  std::promise<void> failing;
  // The first addition takes the list's lock file and signals the test. Every addition fails, so
  // the run must take its change back while the lock file is held.
  model_.on_add = [&](size_t) -> std::optional<std::string> {
    if (!held) {
      held.emplace(lock_folder_registry(state_->folders_file).value());
      failing.set_value();
    }
    return "No space left on device (os error 28)";
  };
  std::vector<std::vector<std::string>> listed_at_writer_end;
  model_.on_writer_gone = [&] { listed_at_writer_end.push_back(read_folders(*state_).value()); };
  const FolderChange adding{
      .apply = [&](std::vector<std::string>& folders) { folders.push_back(other); },
      .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other); },
  };
  auto run = std::async(std::launch::async, [&] { return run_model(adding); });
  failing.get_future().wait();
  // A search can run while the failed run waits to take its change back.
  EXPECT_TRUE(a_search_can_run()) << "the run waits holding the locks a search takes";
  // A cancel raised here must not stop the undo: the list still has to be put back.
  state_->work_generation->fetch_add(1);
  // Freeing the lock file lets the waiting undo go ahead.
  held.reset();
  auto failed = run.get();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_folders(*state_), before);
  // The list was put back before the writer went, which shows the writer was still held during the
  // wait.
  EXPECT_EQ(listed_at_writer_end, std::vector<std::vector<std::string>>{before});
}

// A failed run whose command's change cannot be taken back (the folder
// list's lock file cannot be opened any more) says so in its answer.
TEST_F(IndexJob, AFailedRunThatCannotTakeBackItsChangeSaysSo) {
  const std::string other = register_docs_beside_another_folder();
  const std::filesystem::path lock_file = state_->folders_file + ".lock";
  // At the first term visit the ".lock" path is replaced by a folder, so the list's lock file can
  // no longer be opened for the undo.
  model_.on_visit = [&] {
    std::filesystem::remove_all(lock_file);
    std::filesystem::create_directory(lock_file);
  };
  // Every write fails, so the run has to try to take its change back.
  model_.on_add = [](size_t) { return std::optional<std::string>("No space left on device (os error 28)"); };
  FolderChange adding{
      .apply = [&](std::vector<std::string>& folders) { folders.push_back(other); },
      .undo = [&](std::vector<std::string>& folders) { std::erase(folders, other); },
      .not_taken_back = "the folder stays on the list: remove it to undo the add",
  };
  auto run = run_model(adding);
  ASSERT_FALSE(run.has_value());
  // The answer joins the write error, the reason the undo failed (in parentheses) and the change's
  // not_taken_back text.
  EXPECT_TRUE(run.error().starts_with(
      "No space left on device (os error 28); the folder list could not be put back as it was ("))
      << run.error();
  EXPECT_TRUE(run.error().ends_with("), so the folder stays on the list: remove it to undo the add")) << run.error();
  // The change stays in the list, in the form it had when applied.
  EXPECT_EQ(read_folders(*state_), (std::vector<std::string>{docs_.string(), other}));
}

// A remove whose run fails after its removal pass (a write of another
// folder's file fails) has its change taken back: the folder keeps every
// document, in reach or not (an unplugged drive), and the next run reads none
// of its files again.
TEST_F(IndexJob, AFailedRemoveKeepsTheFoldersDocumentsInReachOrNot) {
  // 20 files, so the removal spans more than one batch of 16 deletions.
  constexpr size_t kFiles = 20;  // more than one batch of deletions
  const std::filesystem::path other = root_ / "other";
  const std::filesystem::path unplugged = root_ / "unplugged";
  register_state({});
  // One pass keeps "other" in place, the other renames it away so that it cannot be reached.
  for (const bool in_reach : {true, false}) {
    SCOPED_TRACE(in_reach ? "in reach" : "out of reach");
    model_ = {};
    std::filesystem::remove_all(other);
    std::filesystem::remove_all(unplugged);
    std::filesystem::create_directories(other);
    for (size_t i = 0; i < kFiles; ++i) jobtest::put_file(other / fmt::format("f{:02}.txt", i), "word");
    // The canonical form matches the file_path values the job stores.
    const std::string other_text = *canonical_path(other.string());
    write("changed.txt", "first");
    const std::vector<std::string> before = {docs_.string(), other_text};
    ASSERT_TRUE(save_folders(*state_, before).has_value());
    ASSERT_TRUE(run_model().has_value());
    auto documents_in_other = [&] {
      return std::ranges::count_if(model_.live(), [&](const ModelDocument* doc) {
        // Every live document has a file_path, so at() and front() do not throw here.
        return doc->values.at(fields_.file_path.field_id()).front().starts_with(other_text + "/");
      });
    };
    ASSERT_EQ(documents_in_other(), kFiles);

    // Moving the folder away makes its files unreachable while the list still names it.
    if (!in_reach) std::filesystem::rename(other, unplugged);
    // changed.txt now has something new to write, and the hook below makes that write fail.
    write("changed.txt", "second");
    model_.on_add = [](size_t) { return std::optional<std::string>("No space left on device (os error 28)"); };
    FolderChange removing{
        .apply = [&](std::vector<std::string>& folders) { std::erase(folders, other_text); },
        .undo = [&](std::vector<std::string>& folders) { folders.push_back(other_text); },
    };
    auto failed = run_model(removing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
    EXPECT_EQ(read_folders(*state_), before);
    // The failed remove leaves all 20 of the folder's documents live, reachable or not.
    EXPECT_EQ(documents_in_other(), kFiles);

    model_.on_add = nullptr;
    auto next = run_model();
    ASSERT_TRUE(next.has_value()) << next.error();
    // Only changed.txt is indexed. In reach, the 20 files are unchanged (total 21). Out of reach,
    // they are neither read nor counted (total 1).
    expect_counts(*next, 1, 0, 0, in_reach ? kFiles : 0, in_reach ? kFiles + 1 : 1);
    EXPECT_EQ(documents_in_other(), kFiles);
  }
}

TEST_F(IndexJob, AnEmptyFolderListRemovesEverything) {
  register_state({});
  // Two documents with the same path in one segment.
  model_.segments.push_back({ModelDocument{{{fields_.file_path.field_id(), {"/gone/a.txt"}}}},
                             ModelDocument{{{fields_.file_path.field_id(), {"/gone/a.txt"}}}}});
  auto summary = run_model();
  ASSERT_TRUE(summary.has_value()) << summary.error();
  // Removal is counted per path, so the two documents make one removal, and both end up dead.
  expect_counts(*summary, 0, 1, 0, 0, 0);
  EXPECT_TRUE(summary->folders.empty());
  EXPECT_TRUE(model_.live().empty());
}

}  // namespace
}  // namespace tarnwick
