// A re-index of the real program that fails part-way on a full disk or for
// want of file descriptors: its answer names the cause, every file stays
// findable by its old text or its new one in a program started afresh, and a
// later run finishes.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless_process.h"
#include "headless_run.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessRun;
using headless::run_headless;

constexpr int kFiles = 60;
constexpr const char* kOldWord = "alderwood";
constexpr const char* kNewWord = "quincefield";

// About `bytes` of words that compress poorly, the same for the same seed,
// led by `word`.
std::string words(const std::string& word, uint64_t seed, size_t bytes) {
  std::string out = word;
  uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
  while (out.size() < bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    out += ' ';
    for (uint64_t v = state >> 20, n = 4 + (state >> 60) % 6; n > 0; --n, v /= 26) out += static_cast<char>('a' + v % 26);
  }
  return out + '\n';
}

class FailedRun : public ::testing::Test {
 protected:
  std::string docs() const { return dir_.join("docs"); }
  std::string data() const { return dir_.join("data"); }
  std::string file(int i) const { return fmt::format("f{:02}.txt", i); }
  std::set<std::string> found(const std::string& word) { return found(word, docs()); }
  HeadlessRun ask(const std::string& cmd, const std::string& args) {
    return run_headless(dir_.path(), fmt::format("XDG_DATA_HOME='{}'", data()),
                        {fmt::format(R"({{"id":1,"cmd":"{}","args":{}}})", cmd, args)});
  }
  static bool succeeded(const HeadlessRun& run) { return run.replies.at(1).starts_with(R"({"id":1,"ok":)"); }

  // The names of the files a fresh program finds for `word` in `folder`.
  std::set<std::string> found(const std::string& word, const std::string& folder) {
    HeadlessRun run =
        ask("search_documents", fmt::format(R"({{"query":"{}","folders":["{}"],"limit":1000}})", word, folder));
    std::set<std::string> names;
    auto reply = quorlin::parse_json(run.replies[1]);
    EXPECT_TRUE(reply && reply->find("ok")) << run.replies[1] << run.stderr_text;
    if (!reply || !reply->find("ok")) return names;
    for (const auto& hit : reply->find("ok")->elements()) names.insert(hit.find("file_name")->as_string());
    return names;
  }

  // Expects every file to be found by exactly one of the two words. Result:
  // how many by the new one.
  size_t expect_old_or_new() {
    const std::set<std::string> old_text = found(kOldWord), new_text = found(kNewWord);
    std::vector<std::string> neither, both;
    for (int i = 0; i < kFiles; ++i) {
      const bool is_old = old_text.contains(file(i)), is_new = new_text.contains(file(i));
      if (!is_old && !is_new) neither.push_back(file(i));
      if (is_old && is_new) both.push_back(file(i));
    }
    EXPECT_EQ(neither, std::vector<std::string>{}) << "neither at the old text nor at the new";
    EXPECT_EQ(both, std::vector<std::string>{});
    return new_text.size();
  }

  // The index of every file at its old text, kept as start(); then each file
  // rewritten with about `new_bytes` of new text.
  void index_then_rewrite(size_t new_bytes) {
    fs::create_directories(docs());
    for (int i = 0; i < kFiles; ++i) std::ofstream(docs() + "/" + file(i)) << words(kOldWord, i, 300);
    HeadlessRun added = ask("add_folder", fmt::format(R"({{"path":"{}"}})", docs()));
    ASSERT_TRUE(succeeded(added)) << added.replies[1] << added.stderr_text;
    fs::copy(data(), start(), fs::copy_options::recursive);
    for (int i = 0; i < kFiles; ++i) std::ofstream(docs() + "/" + file(i)) << words(kNewWord, kFiles + i, new_bytes);
  }
  fs::path start() const { return dir_.join("start"); }

  // The data folder as kept by start(), on a disk (a small file system
  // mounted there) filled up to `kib` KiB by filler().
  void restore_start_leaving(uint64_t kib) {
    for (const auto& entry : fs::directory_iterator(data())) fs::remove_all(entry.path());
    fs::copy(start(), data(), fs::copy_options::recursive);
    struct statvfs info {};
    ASSERT_EQ(::statvfs(data().c_str(), &info), 0);
    const uint64_t available = uint64_t{info.f_bavail} * info.f_frsize;
    ASSERT_GT(available, kib << 10);
    std::ofstream(filler()) << std::string(available - (kib << 10), 'z');
  }
  fs::path filler() const { return fs::path(data()) / "filler"; }

  quorlin::TempFolder dir_;
};

// Indexed files all rewritten, then per case the re-index from that same
// start meets a disk with only so much room left.
TEST_F(FailedRun, OnAFullDiskEveryFileKeepsItsOldTextOrItsNewOne) {
  headless::Tmpfs disk(data(), "16m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
  ASSERT_NO_FATAL_FAILURE(index_then_rewrite(40'000));

  int failed_part_way = 0;
  for (uint64_t kib : {256, 1024, 2048}) {
    SCOPED_TRACE(fmt::format("{} KiB free", kib));
    ASSERT_NO_FATAL_FAILURE(restore_start_leaving(kib));
    HeadlessRun reindex = ask("reindex_folders", "{}");
    fs::remove(filler());
    SCOPED_TRACE("the run answered " + reindex.replies[1]);
    const size_t at_new = expect_old_or_new();
    if (succeeded(reindex)) continue;
    if (at_new > 0 && at_new < kFiles) ++failed_part_way;
    EXPECT_NE(reindex.replies[1].find("No space left on device"), std::string::npos) << "the cause is named";
  }
  EXPECT_GT(failed_part_way, 0) << "no case stopped the run after some files were done";

  HeadlessRun finished = ask("reindex_folders", "{}");
  EXPECT_TRUE(succeeded(finished)) << finished.replies[1] << finished.stderr_text;
  EXPECT_EQ(found(kNewWord).size(), size_t{kFiles});
  EXPECT_TRUE(found(kOldWord).empty());
}

// The same with the program's limit on open files lowered, once the run has
// committed its first files, to a few above what it holds.
TEST_F(FailedRun, OutOfDescriptorsEveryFileKeepsItsOldTextOrItsNewOne) {
  ASSERT_NO_FATAL_FAILURE(index_then_rewrite(3'000));

  int cut_part_way = 0;
  for (rlim_t spare : {0, 2, 4}) {
    SCOPED_TRACE(fmt::format("{} descriptors to spare", spare));
    fs::remove_all(data());
    fs::copy(start(), data(), fs::copy_options::recursive);
    std::string answer;
    {
      headless::HeadlessProcess program(headless::HeadlessProcess::Options{
          .data_home = data(),
          .stderr_file = dir_.join("err.txt"),
          .env = {headless::ubsan_options_going_on()},
          .paced = true});
      const uint64_t run = program.send("reindex_folders");
      // The line after "work-started" is the first progress, after 25 files,
      // with the first 16 committed. Paced, while it is unread the run stops
      // at its next progress, after 50, with files still to read: the limit
      // is lowered there, not at a moment that depends on how fast the run
      // goes (once every file is read, the last commit frees more
      // descriptors than it takes).
      ASSERT_TRUE(program.wait_for_event("work-started"));
      ASSERT_TRUE(program.wait_until_output_waits());
      ASSERT_TRUE(headless::set_descriptor_limit(program.pid(), headless::next_descriptor(program.pid()) + spare));
      answer = headless::HeadlessProcess::answer_of(program.reply(run));
      const auto& events = program.events();
      const auto started =
          std::ranges::find_if(events, [](const std::string& e) { return e.find("work-started") != std::string::npos; });
      ASSERT_LT(started + 1, events.end());
      ASSERT_TRUE(started[1].starts_with(R"({"event":"index-progress","payload":{"indexed":25,)")) << started[1];
    }
    SCOPED_TRACE("the run answered " + answer);
    // The run fails, or it goes on and leaves the files it could not read
    // as they were: either way some files are new and the others old.
    const size_t at_new = expect_old_or_new();
    if (at_new > 0 && at_new < kFiles) ++cut_part_way;
    if (answer.starts_with("error: ")) {
      EXPECT_NE(answer.find("Too many open files"), std::string::npos) << "the cause is named";
    }
  }
  EXPECT_GT(cut_part_way, 0) << "no case cut the run short after some files were done";

  HeadlessRun finished = ask("reindex_folders", "{}");
  EXPECT_TRUE(succeeded(finished)) << finished.replies[1] << finished.stderr_text;
  EXPECT_EQ(found(kNewWord).size(), size_t{kFiles});
  EXPECT_TRUE(found(kOldWord).empty());
}

// An add and a remove on a disk that runs out: before the command, or during
// its run with little room left, which the run's files then take. A command
// that fails leaves the folder list and the documents as they were (the list
// is put back by a rename, which takes no room); one that goes through is
// whole. Once there is room again, a re-index brings the index in line.
TEST_F(FailedRun, AFolderChangeOnAFullDiskIsMadeWholeOrNotAtAll) {
  headless::Tmpfs disk(data(), "16m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
  constexpr int kRemoved = 40;
  const std::string removed = dir_.join("removed");
  const std::string added = dir_.join("added");
  fs::create_directories(removed);
  fs::create_directories(added);
  for (int i = 0; i < kRemoved; ++i) std::ofstream(removed + "/" + file(i)) << words(kOldWord, i, 300);
  // The remove's run rewrites the changed files of docs, the add's writes
  // the files of its folder.
  ASSERT_TRUE(succeeded(ask("add_folder", fmt::format(R"({{"path":"{}"}})", removed))));
  ASSERT_NO_FATAL_FAILURE(index_then_rewrite(40'000));
  for (int i = 0; i < kFiles; ++i) std::ofstream(added + "/" + file(i)) << words(kNewWord, 2 * kFiles + i, 40'000);
  const std::vector<std::string> before = {removed, docs()};
  auto listed = [&] {
    auto listing = quorlin::parse_json(ask("list_folders", "{}").replies[1]);
    std::vector<std::string> folders;
    for (const auto& folder : listing->find("ok")->find("folders")->elements()) folders.push_back(folder.as_string());
    return folders;
  };

  int put_back = 0;
  for (const auto& [cmd, path] : {std::pair{"add_folder", added}, std::pair{"remove_folder", removed}}) {
    for (uint64_t kib : {0, 8, 64, 256}) {
      SCOPED_TRACE(fmt::format("{} with {} KiB free", cmd, kib));
      ASSERT_NO_FATAL_FAILURE(restore_start_leaving(kib));
      HeadlessRun run = ask(cmd, fmt::format(R"({{"path":"{}"}})", path));
      fs::remove(filler());
      SCOPED_TRACE("the command answered " + run.replies[1]);
      const bool adding = std::string_view(cmd) == "add_folder";
      if (succeeded(run)) {
        const std::vector<std::string> changed =
            adding ? std::vector<std::string>{removed, docs(), added} : std::vector<std::string>{docs()};
        EXPECT_EQ(listed(), changed);
        EXPECT_EQ(found(adding ? kNewWord : kOldWord, path).size(), adding ? size_t{kFiles} : 0u);
      } else {
        EXPECT_NE(run.replies[1].find("No space left on device"), std::string::npos) << "the cause is named";
        EXPECT_EQ(run.replies[1].find("could not be put back"), std::string::npos);
        EXPECT_EQ(listed(), before);
        if (!adding) {
          EXPECT_EQ(found(kOldWord, removed).size(), size_t{kRemoved});
        }
        put_back += kib > 0 ? 1 : 0;
      }
      expect_old_or_new();
    }
  }
  EXPECT_GT(put_back, 0) << "no case failed once the run had made its change";

  HeadlessRun finished = ask("reindex_folders", "{}");
  EXPECT_TRUE(succeeded(finished)) << finished.replies[1] << finished.stderr_text;
  EXPECT_EQ(found(kNewWord).size(), size_t{kFiles});
  EXPECT_EQ(found(kOldWord, removed).size(), std::ranges::count(listed(), removed) > 0 ? size_t{kRemoved} : 0u);
}

// A remove whose run fails after its removal pass, at a later write (one
// past the program's file size limit, as on a full disk): the folder is
// listed again with all its documents, in reach or not (an unplugged drive),
// and the next re-index reads none of its files again.
TEST_F(FailedRun, ARemoveThatFailsLaterKeepsTheFoldersDocumentsInReachOrNot) {
  constexpr int kRemoved = 40;  // past two batches of deletions
  constexpr int kChanged = 3;
  headless::IgnoredFileSizeSignal ignored;
  const fs::path removed = dir_.join("removed");
  const fs::path unplugged = dir_.join("unplugged");
  auto number = [](const std::string& answer, std::string_view key) -> int64_t {
    auto value = quorlin::parse_json(answer);
    const quorlin::JsonValue* field = value && value->is_object() ? value->find(key) : nullptr;
    return field != nullptr ? static_cast<int64_t>(field->as_u64()) : -1;
  };
  auto hits = [](const std::string& answer) -> int64_t {
    auto value = quorlin::parse_json(answer);
    return value && value->is_array() ? static_cast<int64_t>(value->elements().size()) : -1;
  };
  for (const bool in_reach : {true, false}) {
    SCOPED_TRACE(in_reach ? "in reach" : "out of reach");
    for (const fs::path& path : {fs::path(data()), fs::path(docs()), removed, unplugged}) fs::remove_all(path);
    fs::create_directories(removed);
    fs::create_directories(docs());
    for (int i = 0; i < kRemoved; ++i) std::ofstream(removed / file(i)) << words(kOldWord, i, 300);
    for (int i = 0; i < kChanged; ++i) std::ofstream(docs() + "/" + file(i)) << words(kOldWord, kRemoved + i, 300);
    const std::string removed_text = fs::canonical(removed).string();
    const std::string docs_text = fs::canonical(docs()).string();
    headless::HeadlessProcess program({data(), dir_.join("err.txt"), std::nullopt, {}});
    for (const std::string& folder : {removed_text, docs_text}) {
      const std::string added = program.answer("add_folder", fmt::format(R"({{"path":"{}"}})", folder));
      ASSERT_GE(number(added, "indexed"), 0) << added;
    }
    // Text that the run can only write past the limit.
    for (int i = 0; i < kChanged; ++i) std::ofstream(docs() + "/" + file(i)) << words(kNewWord, i, 300'000);
    if (!in_reach) fs::rename(removed, unplugged);
    const std::string search = fmt::format(R"({{"query":"{}","folders":["{}"],"limit":1000}})", kOldWord, removed_text);
    const std::string listed =
        fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", removed_text, docs_text);

    ASSERT_TRUE(headless::set_file_size_limit(program.pid(), 128 << 10));
    const std::string failed = program.answer("remove_folder", fmt::format(R"({{"path":"{}"}})", removed_text));
    ASSERT_TRUE(headless::set_file_size_limit(program.pid(), RLIM_INFINITY));
    EXPECT_NE(failed.find("File too large"), std::string::npos) << failed;
    EXPECT_EQ(program.answer("list_folders"), listed);
    EXPECT_EQ(hits(program.answer("search_documents", search)), kRemoved);

    const std::string next = program.answer("reindex_folders");
    EXPECT_EQ(number(next, "indexed"), kChanged) << next;
    EXPECT_EQ(number(next, "unchanged"), in_reach ? kRemoved : 0) << next;
    EXPECT_EQ(number(next, "removed"), 0) << next;
    EXPECT_EQ(hits(program.answer("search_documents", search)), kRemoved);
    EXPECT_EQ(program.answer("list_folders"), listed);
  }
}

}  // namespace
}  // namespace tarnwick
