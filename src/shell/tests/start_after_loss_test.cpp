// The real program started on a data folder that a loss or a kill left
// behind: an index folder without its "meta.json" or one file of a segment,
// a run cut short, the temporary file of a registry save cut short.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "headless_process.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/app_state.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessProcess;

class StartAfterLoss : public ::testing::Test {
 protected:
  fs::path data() const { return fs::path(dir_.path()) / "data"; }
  fs::path app_dir() const { return data() / "com.tarnwick.app"; }

  // Paced (HeadlessProcess::Options::paced), a run that the test stops
  // reading cannot end before the test kills or cancels it.
  std::unique_ptr<HeadlessProcess> start(bool paced = false) {
    return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
        .data_home = data(),
        .stderr_file = fs::path(dir_.path()) / fmt::format("err{}.txt", ++started_),
        .paced = paced});
  }

  fs::path index_dir() const { return app_dir() / "quorlin-index"; }

  // A folder of `count` text files, each holding `word` and its own number.
  std::string folder(int count, const std::string& word, const std::string& name = "cases") {
    const fs::path path = fs::path(dir_.path()) / name;
    fs::create_directories(path);
    for (int i = 0; i < count; ++i) std::ofstream(path / fmt::format("f{}.txt", i)) << word << " item" << i << "\n";
    return fs::canonical(path).string();
  }

  static std::string path_args(const std::string& path) { return fmt::format(R"({{"path":"{}"}})", path); }
  static std::string search_args(const std::string& query, const std::string& folder) {
    return fmt::format(R"({{"query":"{}","folders":["{}"],"limit":10000}})", query, folder);
  }
  static std::string listing(const std::string& folders, bool needs_reindex) {
    return fmt::format(R"({{"folders":[{}],"needs_reindex":{}}})", folders, needs_reindex);
  }
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }

  // A number field of a summary answer.
  static uint64_t count(const std::string& answer, std::string_view key) {
    auto value = quorlin::parse_json(answer);
    const quorlin::JsonValue* field = value && value->is_object() ? value->find(key) : nullptr;
    return field != nullptr ? field->as_u64() : ~uint64_t{0};
  }

  // The number of hits of a search answer, or -1 when it failed.
  static int hits(const std::string& answer) {
    auto value = quorlin::parse_json(answer);
    if (!value || !value->is_array()) return -1;
    return static_cast<int>(value->elements().size());
  }

  quorlin::TempFolder dir_;
  int started_ = 0;
};

// Two windows started on an index that lost its "meta.json" both find it
// being rebuilt: while one re-indexes, the other's searches answer the
// rebuilding text or the whole result, never the part written so far.
TEST_F(StartAfterLoss, ALostMetaJsonIsRebuiltUnderTheMarkForEveryProcess) {
  constexpr int kFiles = 600;
  const std::string cases = folder(kFiles, "kappa");
  {
    auto first = start();
    const std::string added = first->answer("add_folder", fmt::format(R"({{"path":"{}"}})", cases));
    ASSERT_NE(added.find(fmt::format("\"indexed\":{},", kFiles)), std::string::npos) << added;
  }
  ASSERT_TRUE(fs::remove(app_dir() / "quorlin-index" / "meta.json"));

  auto p1 = start();
  auto p2 = start();
  const uint64_t a = p1->send("list_folders");
  const uint64_t b = p2->send("list_folders");
  const std::string marked = fmt::format(R"({{"folders":["{}"],"needs_reindex":true}})", cases);
  EXPECT_EQ(HeadlessProcess::answer_of(p1->reply(a)), marked) << p1->stderr_text();
  EXPECT_EQ(HeadlessProcess::answer_of(p2->reply(b)), marked) << p2->stderr_text();

  const std::string refused = "error: " + std::string(kIndexRebuildingText);
  const uint64_t refilling = p1->send("reindex_folders");
  int refusals = 0;
  std::set<std::string> others;
  while (!p1->has_reply(refilling)) {
    const std::string answer = p2->answer("search_documents", search_args("kappa", cases));
    if (answer == refused) {
      ++refusals;
    } else if (hits(answer) != kFiles) {
      others.insert(hits(answer) == -1 ? answer : fmt::format("{} hits", hits(answer)));
    }
  }
  const std::string refilled = HeadlessProcess::answer_of(p1->reply(refilling));
  EXPECT_NE(refilled.find(fmt::format("\"indexed\":{},", kFiles)), std::string::npos) << refilled;
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(others, std::set<std::string>{});
  const std::string unmarked = fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", cases);
  for (HeadlessProcess* p : {p1.get(), p2.get()}) {
    EXPECT_EQ(hits(p->answer("search_documents", search_args("kappa", cases))), kFiles);
    EXPECT_EQ(p->answer("list_folders"), unmarked);
  }
}

// Every file of a listed segment belongs to the index: one lost or cut
// short, of whichever kind, is damage, which the next start rebuilds under
// the mark and a re-index refills. A lost ".pos" too, although a segment
// opens without it.
TEST_F(StartAfterLoss, ALostOrCutFileOfASegmentIsRebuiltAndRefilled) {
  constexpr int kFiles = 40;
  const std::string cases = folder(kFiles, "kappa");
  {
    auto p = start();
    ASSERT_EQ(count(p->answer("add_folder", path_args(cases)), "indexed"), uint64_t{kFiles});
    // A vanished file gives its segment a ".del" file.
    fs::remove(fs::path(cases) / "f0.txt");
    ASSERT_EQ(count(p->answer("reindex_folders"), "removed"), 1u);
  }
  const fs::path kept = fs::path(dir_.path()) / "kept";
  fs::copy(data(), kept, fs::copy_options::recursive);
  for (const char* kind : {".idx", ".pos", ".fast", ".fieldnorm", ".term", ".store", ".del"}) {
    for (const bool truncated : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {}", kind, truncated ? "truncated" : "missing"));
      fs::remove_all(data());
      fs::copy(kept, data(), fs::copy_options::recursive);
      fs::path file;
      for (const auto& entry : fs::directory_iterator(index_dir())) {
        if (entry.path().extension() == kind) file = entry.path();
      }
      ASSERT_FALSE(file.empty());
      if (truncated) {
        fs::resize_file(file, fs::file_size(file) / 2);
      } else {
        fs::remove(file);
      }
      auto p = start();
      EXPECT_EQ(p->answer("list_folders"), listing(quoted(cases), true)) << p->stderr_text();
      const std::string refilled = p->answer("reindex_folders");
      EXPECT_EQ(count(refilled, "indexed"), uint64_t{kFiles - 1}) << refilled;
      EXPECT_EQ(hits(p->answer("search_documents", search_args("kappa", cases))), kFiles - 1);
      EXPECT_EQ(p->answer("list_folders"), listing(quoted(cases), false));
    }
  }
}

// An add killed midway leaves its mark: a process already running finds the
// run cut short once no writer holds the index (not while the run goes on),
// a new one at its start, and the re-index completes the add.
TEST_F(StartAfterLoss, AnAddKilledMidwayIsKnownToEveryProcessAndCompletedByTheReindex) {
  constexpr int kFiles = 2000;
  const std::string cases = folder(kFiles, "lambda");
  auto other = start();
  ASSERT_EQ(other->answer("list_folders"), listing("", false));
  auto killed = start(true);
  const uint64_t adding = killed->send("add_folder", path_args(cases));
  ASSERT_TRUE(killed->wait_for_event("index-progress"));
  const std::string during = other->answer("search_documents", search_args("lambda", cases));
  EXPECT_NE(hits(during), -1) << during;
  EXPECT_EQ(other->answer("list_folders"), listing(quoted(cases), false));
  ASSERT_FALSE(killed->has_reply(adding)) << "the add ended before the kill";
  killed->kill_now();

  // Searches answer what the index holds, and mark it.
  const int part = hits(other->answer("search_documents", search_args("lambda", cases)));
  EXPECT_GE(part, 0);
  EXPECT_LT(part, kFiles);
  EXPECT_EQ(other->answer("list_folders"), listing(quoted(cases), true));
  auto next = start();
  EXPECT_EQ(next->answer("list_folders"), listing(quoted(cases), true));
  EXPECT_EQ(hits(next->answer("search_documents", search_args("lambda", cases))), part);
  const std::string completed = next->answer("reindex_folders");
  EXPECT_EQ(count(completed, "indexed") + count(completed, "unchanged"), uint64_t{kFiles}) << completed;
  for (HeadlessProcess* p : {other.get(), next.get()}) {
    EXPECT_EQ(hits(p->answer("search_documents", search_args("lambda", cases))), kFiles);
    EXPECT_EQ(p->answer("list_folders"), listing(quoted(cases), false));
  }
}

// A remove killed midway (here while its run indexes the other folder's new
// files) leaves the removed folder's documents and the mark; the re-index
// deletes them.
TEST_F(StartAfterLoss, ARemoveKilledMidwayIsCompletedByTheReindex) {
  constexpr int kGone = 200;
  constexpr int kNew = 2000;
  const std::string gone = folder(kGone, "mu", "gone");
  const std::string staying = folder(0, "", "staying");
  {
    auto p = start();
    ASSERT_EQ(count(p->answer("add_folder", path_args(gone)), "indexed"), uint64_t{kGone});
    ASSERT_EQ(count(p->answer("add_folder", path_args(staying)), "indexed"), 0u);
  }
  folder(kNew, "nu", "staying");
  auto killed = start(true);
  const uint64_t removing = killed->send("remove_folder", path_args(gone));
  ASSERT_TRUE(killed->wait_for_event("index-progress"));
  ASSERT_FALSE(killed->has_reply(removing)) << "the remove ended before the kill";
  killed->kill_now();

  auto next = start();
  EXPECT_EQ(next->answer("list_folders"), listing(quoted(staying), true));
  const std::string completed = next->answer("reindex_folders");
  EXPECT_EQ(count(completed, "removed"), uint64_t{kGone}) << completed;
  EXPECT_EQ(hits(next->answer("search_documents", search_args("mu", gone))), 0);
  EXPECT_EQ(hits(next->answer("search_documents", search_args("nu", staying))), kNew);
  EXPECT_EQ(next->answer("list_folders"), listing(quoted(staying), false));
}

// A cancelled add is answered as cancelled in its window, whose searches go
// on over the part indexed; it keeps the mark, so that a later start asks
// for the re-index that completes it. A completed run leaves no mark.
TEST_F(StartAfterLoss, ACancelledRunIsCompletedAtTheNextStartAndACompletedOneNeedsNothing) {
  constexpr int kFiles = 2000;
  const std::string cases = folder(kFiles, "xi");
  auto cancelling = start(true);
  const uint64_t adding = cancelling->send("add_folder", path_args(cases));
  ASSERT_TRUE(cancelling->wait_for_event("index-progress"));
  cancelling->send("cancel_work");
  const std::string cancelled = HeadlessProcess::answer_of(cancelling->reply(adding));
  ASSERT_NE(cancelled.find("\"cancelled\":true"), std::string::npos) << cancelled;
  const uint64_t indexed = count(cancelled, "indexed");
  ASSERT_LT(indexed, uint64_t{kFiles});
  EXPECT_EQ(cancelling->answer("list_folders"), listing(quoted(cases), false));
  EXPECT_EQ(hits(cancelling->answer("search_documents", search_args("xi", cases))), static_cast<int>(indexed));

  auto next = start();
  EXPECT_EQ(next->answer("list_folders"), listing(quoted(cases), true));
  const std::string completed = next->answer("reindex_folders");
  EXPECT_EQ(count(completed, "indexed"), kFiles - indexed) << completed;
  EXPECT_EQ(hits(next->answer("search_documents", search_args("xi", cases))), kFiles);
  EXPECT_EQ(next->answer("list_folders"), listing(quoted(cases), false));
  EXPECT_EQ(hits(cancelling->answer("search_documents", search_args("xi", cases))), kFiles);

  auto last = start();
  EXPECT_EQ(last->answer("list_folders"), listing(quoted(cases), false));
  EXPECT_EQ(hits(last->answer("search_documents", search_args("xi", cases))), kFiles);
}

// A registry save killed between creating its temporary file and renaming
// it leaves that file; the next start removes it, unless its process runs.
TEST_F(StartAfterLoss, AStartRemovesTheFilesOfSavesAKillCutShort) {
  auto killed = start();
  ASSERT_EQ(killed->answer("list_folders"), R"({"folders":[],"needs_reindex":false})");
  const pid_t pid = killed->pid();
  killed->kill_now();
  const fs::path left = app_dir() / fmt::format(".indexed-folders.json.{}.0.tmp", pid);
  const fs::path running = app_dir() / fmt::format(".indexed-folders.json.{}.0.tmp", ::getpid());
  for (const fs::path& file : {left, running}) std::ofstream(file) << "[\n  \"/cases\"";

  auto next = start();
  ASSERT_EQ(next->answer("list_folders"), R"({"folders":[],"needs_reindex":false})");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(running));
}

// The path of `name` on PATH, or none.
std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const size_t colon = std::min(dirs.find(':'), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return std::nullopt;
}

// In a sandbox every run may get the same pid (here pid 1, each in a new pid
// namespace): an add killed during its run leaves its put-back file under
// the name that the next run's first change takes. The next start removes
// it, and that change is made.
TEST_F(StartAfterLoss, ARunKilledUnderTheSamePidTripsNoLaterChange) {
  const std::optional<std::string> unshare = on_path("unshare");
  const std::vector<std::string> as_pid_1 = {unshare.value_or(""), "--pid", "--fork", "--mount-proc", "--kill-child"};
  if (!unshare ||
      std::system(fmt::format("{} --pid --fork --mount-proc --kill-child true 2>/dev/null", *unshare).c_str()) != 0) {
    GTEST_SKIP() << "no new pid namespace can be made here";
  }
  auto start_as_pid_1 = [&] {
    return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
        .data_home = data(),
        .stderr_file = fs::path(dir_.path()) / fmt::format("err{}.txt", ++started_),
        .launcher = as_pid_1,
        .paced = true,
    });
  };
  const std::string cases = folder(1000, "kappa");
  const fs::path put_back = app_dir() / ".indexed-folders.json.1.0.tmp";
  {
    auto killed = start_as_pid_1();
    killed->send("add_folder", fmt::format(R"({{"path":"{}"}})", cases));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto run_under_way = [&] {
      return fs::exists(put_back) &&
             headless::read_file(app_dir() / "indexed-folders.json").find(cases) != std::string::npos;
    };
    while (!run_under_way() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    killed->kill_now();
  }
  ASSERT_TRUE(fs::exists(put_back));

  auto next = start_as_pid_1();
  const std::string listed = next->answer("list_folders");
  ASSERT_NE(listed.find(cases), std::string::npos) << listed << next->stderr_text();
  EXPECT_FALSE(fs::exists(put_back));
  const fs::path other = fs::path(dir_.path()) / "other";
  fs::create_directories(other);
  std::ofstream(other / "a.txt") << "lambda\n";
  const std::string added = next->answer("add_folder", fmt::format(R"({{"path":"{}"}})", other.string()));
  EXPECT_TRUE(added.starts_with(R"({"indexed":)")) << added;
  const std::string removed = next->answer("remove_folder", fmt::format(R"({{"path":"{}"}})", cases));
  EXPECT_TRUE(removed.starts_with(R"({"indexed":)")) << removed;
}

}  // namespace
}  // namespace tarnwick
