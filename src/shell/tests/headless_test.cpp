// Drives the real program in its headless mode, as scripted end-to-end tests
// do: JSON lines in, JSON lines out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "headless_run.h"
#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessRun;
using headless::read_file;
using headless::run_headless;

// Each test gets a fresh TempFolder, so the program's state starts empty in every test. The
// program reads `XDG_DATA_HOME` from `env()`, so everything it writes stays under `data()` inside
// that folder, and tests read its files under `app_dir()`.
class Headless : public ::testing::Test {
 protected:
  // Puts exactly one file in `files/cases`, so adding that folder indexes 1 document and the
  // summaries below use 1.
  void SetUp() override {
    fs::create_directories(cases());
    std::ofstream(fs::path(cases()) / "brief.txt") << "text";
  }
  std::string data() const { return dir_.join("data"); }
  std::string app_dir() const { return data() + "/com.tarnwick.app"; }
  std::string cases() const { return dir_.join("files/cases"); }
  std::string env() const { return fmt::format("XDG_DATA_HOME='{}'", data()); }
  // Sends all requests at once to a new process. Each call is a separate start that reuses the
  // same data folder.
  HeadlessRun run(const std::vector<std::string>& requests) { return run_headless(dir_.path(), env(), requests); }

  quorlin::TempFolder dir_;
};

// The summary of a run over the one-file folder of the fixture, or of a run
// that removed it.
std::string summary(const std::string& folders_json, int indexed, int removed) {
  // `total` repeats `indexed`, and skipped, unchanged and cancelled are fixed at 0 and false. For
  // example, `summary("[]", 0, 1)` gives indexed 0, removed 1, total 0, folders [].
  return fmt::format(
      R"({{"indexed":{},"removed":{},"skipped":0,"unchanged":0,"cancelled":false,"total":{},"folders":{}}})", indexed,
      removed, indexed, folders_json);
}

// Ids are sent out of order (4 before 2) and replies may come in any order. `replies` is keyed by
// id, so each check looks up its own id.
TEST_F(Headless, EveryCommandAnswersByItsId) {
  const std::string folders = fmt::format(R"(["{}"])", cases());
  // The add path ends in `/`. The reply and the registry must still show `cases()` without it.
  HeadlessRun r = run({
      R"({"id":1,"cmd":"list_folders","args":{}})",
      // Before the add: a cancel sent after it may reach the job after the
      // job noted its generation on a busy machine, and cancel it.
      R"({"id":4,"cmd":"cancel_work","args":{}})",
      fmt::format(R"({{"id":2,"cmd":"add_folder","args":{{"path":"{}/"}}}})", cases()),
      R"({"id":3,"cmd":"select_folder_dialog"})",
      R"({"id":5,"cmd":"nope","args":{}})",
      fmt::format(R"({{"id":6,"cmd":"open_file","args":{{"path":"{}"}}}})", cases()),
      R"({"id":7,"cmd":"search_documents","args":{"query":"x","folders":[],"limit":2.5}})",
      R"({"id":8,"cmd":"add_folder","args":{"path":""}})",
  });
  // Status 0 shows the process ended normally once standard input ran out.
  EXPECT_EQ(r.status, 0) << r.stderr_text;
  EXPECT_EQ(r.replies[1], R"({"id":1,"ok":{"folders":[],"needs_reindex":false}})");
  // The job saved the canonical text, without the trailing separator.
  EXPECT_EQ(r.replies[2], R"({"id":2,"ok":)" + summary(folders, 1, 0) + "}");
  // The request has no `args` field, yet it is still answered with null.
  EXPECT_EQ(r.replies[3], R"({"id":3,"ok":null})");
  EXPECT_EQ(r.replies[4], R"({"id":4,"ok":null})");
  EXPECT_EQ(r.replies[5], R"({"id":5,"err":"Command nope not found"})");
  // `cases()` is a folder, not a file. The stderr check below shows the program found the path but
  // refused it as `is_file=false`.
  EXPECT_EQ(r.replies[6], fmt::format(R"({{"id":6,"err":"File not found: {}"}})", cases()));
  // A fractional `limit` fails argument decoding, and the reply names the field and the command.
  EXPECT_EQ(r.replies[7],
            R"({"id":7,"err":"invalid args `limit` for command `search_documents`: invalid type: floating point `2.5`, expected usize"})");
  EXPECT_EQ(r.replies[8], R"({"id":8,"err":"Folder not found: "})");
  // The event carries the same summary as the add reply.
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), R"({"event":"index-complete","payload":)" + summary(folders, 1, 0) + "}"),
            r.events.end());
  EXPECT_NE(std::find(r.events.begin(), r.events.end(), R"({"event":"work-started","payload":true})"), r.events.end());
  EXPECT_NE(r.stderr_text.find("[tarnwick:open] exists=true is_file=false canonical=Some("), std::string::npos);
  // The registry is pretty-printed with a two-space indent and no trailing newline.
  EXPECT_EQ(read_file(app_dir() + "/indexed-folders.json"), fmt::format("[\n  \"{}\"\n]", cases()));

  // The next start reads the registry back; remove_folder empties it.
  HeadlessRun second = run({
      R"({"id":1,"cmd":"list_folders"})",
      fmt::format(R"({{"id":2,"cmd":"remove_folder","args":{{"path":"{}/../cases"}}}})", cases()),
  });
  EXPECT_EQ(second.replies[1], fmt::format(R"({{"id":1,"ok":{{"folders":{},"needs_reindex":false}}}})", folders));
  // The path `cases/../cases` resolves to the registered folder, so its one document is removed.
  EXPECT_EQ(second.replies[2], R"({"id":2,"ok":)" + summary("[]", 0, 1) + "}");
  // An empty registry is written as `[]` rather than deleted.
  EXPECT_EQ(read_file(app_dir() + "/indexed-folders.json"), "[]");
}

TEST_F(Headless, FreshStartThenCorruptMetaRebuildsWithNeedsReindex) {
  // A first start creates the index `meta.json` but writes no registry until a folder is added.
  HeadlessRun first = run({R"({"id":1,"cmd":"list_folders"})"});
  EXPECT_EQ(first.replies[1], R"({"id":1,"ok":{"folders":[],"needs_reindex":false}})");
  EXPECT_TRUE(fs::exists(app_dir() + "/quorlin-index/meta.json"));
  EXPECT_FALSE(fs::exists(app_dir() + "/indexed-folders.json"));

  // Corrupts the index metadata and writes `indexed-root.txt`. Its padding and CRLF must be
  // trimmed, since the folder list below shows `cases()` exactly.
  std::ofstream(app_dir() + "/quorlin-index/meta.json") << "{ not json";
  std::ofstream(app_dir() + "/indexed-root.txt") << "  " << cases() << "\r\n";
  HeadlessRun second = run({R"({"id":1,"cmd":"list_folders"})"});
  EXPECT_EQ(second.replies[1],
            fmt::format(R"({{"id":1,"ok":{{"folders":["{}"],"needs_reindex":true}}}})", cases()));
  // Once read, the root file is deleted.
  EXPECT_FALSE(fs::exists(app_dir() + "/indexed-root.txt"));

  // `reindex_folders` indexes the one file again. The run after it no longer reports
  // `needs_reindex`.
  HeadlessRun third = run({R"({"id":1,"cmd":"reindex_folders"})"});
  EXPECT_EQ(third.replies[1], R"({"id":1,"ok":)" + summary(fmt::format(R"(["{}"])", cases()), 1, 0) + "}");
  HeadlessRun fourth = run({R"({"id":1,"cmd":"list_folders"})"});
  EXPECT_EQ(fourth.replies[1],
            fmt::format(R"({{"id":1,"ok":{{"folders":["{}"],"needs_reindex":false}}}})", cases()));
}

TEST_F(Headless, SetupFailuresEndTheProcess) {
  fs::create_directories(app_dir());
  // A plain file sits where the index folder goes, so setup fails with an OS error. The process
  // exits with 1 before answering any request.
  std::ofstream(app_dir() + "/quorlin-index") << "a file";
  HeadlessRun blocked = run({R"({"id":1,"cmd":"list_folders"})"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_TRUE(blocked.replies.empty());
  EXPECT_NE(blocked.stderr_text.find("Failed to setup app: error encountered during setup hook: "), std::string::npos)
      << blocked.stderr_text;
  EXPECT_NE(blocked.stderr_text.find("(os error "), std::string::npos) << blocked.stderr_text;

  // `env -u` removes both variables, so the data folder cannot be resolved and setup reports
  // `unknown path`.
  HeadlessRun unknown = run_headless(dir_.path(), "-u XDG_DATA_HOME -u HOME", {R"({"id":1,"cmd":"list_folders"})"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.stderr_text.find("error encountered during setup hook: unknown path"), std::string::npos)
      << unknown.stderr_text;
}

TEST_F(Headless, MalformedLinesAreSkipped) {
  // The first five lines are skipped: text, an array, no id, a string id, and an empty line. Only
  // id 9 gets a reply.
  HeadlessRun r = run({"not json", "[1]", R"({"cmd":"list_folders"})", R"({"id":"7","cmd":"list_folders"})", "",
               R"({"id":9,"cmd":"list_folders"})"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[9], R"({"id":9,"ok":{"folders":[],"needs_reindex":false}})");
  EXPECT_NE(r.stderr_text.find("ignored"), std::string::npos);
}

TEST_F(Headless, ADamagedRegistryIsRebuiltFromTheIndex) {
  const std::string other = dir_.join("files/other");
  fs::create_directories(other);
  std::ofstream(other + "/memo.txt") << "text";
  // Each call is its own process. Adding and then removing `other` deletes its documents from the
  // index.
  run({fmt::format(R"({{"id":1,"cmd":"add_folder","args":{{"path":"{}"}}}})", cases())});
  run({fmt::format(R"({{"id":1,"cmd":"add_folder","args":{{"path":"{}"}}}})", other)});
  run({fmt::format(R"({{"id":1,"cmd":"remove_folder","args":{{"path":"{}"}}}})", other)});
  // The registry is cut off mid-string, so it is no longer valid JSON.
  std::ofstream(app_dir() + "/indexed-folders.json") << "[\n  \"" << cases();  // cut short
  HeadlessRun r = run({R"({"id":1,"cmd":"list_folders"})"});
  // The removed folder's documents are deleted, so it does not come back.
  EXPECT_EQ(r.replies[1], fmt::format(R"({{"id":1,"ok":{{"folders":["{}"],"needs_reindex":false}}}})", cases()));
  EXPECT_EQ(read_file(app_dir() + "/indexed-folders.json"), fmt::format("[\n  \"{}\"\n]", cases()));
  // The damaged text is kept byte for byte beside the rebuilt registry.
  EXPECT_EQ(read_file(app_dir() + "/indexed-folders.json.damaged"), "[\n  \"" + cases());
  EXPECT_NE(r.stderr_text.find("; 1 folders taken from the index"), std::string::npos) << r.stderr_text;
}

TEST_F(Headless, RequestsWithALoneSurrogateAreAnswered) {
  // Requests 1 and 2 each hold an unpaired surrogate escape. They fail JSON decoding, yet the
  // reply still carries the request id. Request 3 holds a valid pair plus an escaped backslash.
  HeadlessRun r = run({
      R"({"id":1,"cmd":"add_folder","args":{"path":"/cases\ud800"}})",
      R"({"id":2,"cmd":"search_documents","args":{"query":"\udc00 \\ud800","folders":[]}})",
      R"({"id":3,"cmd":"search_documents","args":{"query":"\ud83d\ude00 \\u","folders":[]}})",
  });
  EXPECT_EQ(r.replies[1],
            R"({"id":1,"err":"invalid request for command `add_folder`: unexpected end of hex escape at line 1 column 56"})");
  EXPECT_EQ(r.replies[2],
            R"({"id":2,"err":"invalid request for command `search_documents`: lone leading surrogate in hex escape at line 1 column 56"})");
  // A pair and an escaped backslash before "u" are no lone surrogates.
  EXPECT_EQ(r.replies[3], R"({"id":3,"ok":[]})");
  // The failed add leaves no registry behind.
  EXPECT_FALSE(fs::exists(app_dir() + "/indexed-folders.json"));
}

// The opener launches the desktop's default program; a fake one registered
// for plain text records what it was asked to open.
TEST_F(Headless, OpenFileUsesTheDefaultProgram) {
  const fs::path config = dir_.join("config");
  // The desktop entry goes under `XDG_DATA_HOME`, which `env()` already points at `data()`.
  const fs::path apps = fs::path(data()) / "applications";
  const fs::path log = dir_.join("opened.log");
  fs::create_directories(config);
  fs::create_directories(apps);
  const fs::path recorder = dir_.join("record-open.sh");
  // The recorder appends its arguments to the log as one line.
  std::ofstream(recorder) << "#!/bin/sh\necho \"$@\" >> '" << log.string() << "'\n";
  // Makes the script executable for its owner.
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(apps / "tarnwick-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=test opener\nExec=" << recorder.string()
      << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
  // This `mimeapps.list` is read only because `opener_env` sets `XDG_CONFIG_HOME` to `config`.
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/plain=tarnwick-test-opener.desktop\n";
  const std::string file = cases() + "/brief.txt";
  // Files the index holds only by their stamp, which no search lists.
  const std::string blank = cases() + "/blank.txt";
  const std::string emptied = cases() + "/emptied.txt";
  std::ofstream(blank) << " \n";
  std::ofstream(emptied) << "text until the second run";
  ASSERT_TRUE(run({fmt::format(R"({{"id":1,"cmd":"add_folder","args":{{"path":"{}"}}}})", cases())})
                  .replies[1]
                  .starts_with(R"({"id":1,"ok":)"));
  std::ofstream(emptied) << "\n";
  // There are three files. `brief.txt` and `blank.txt` are unchanged, and `emptied.txt`, now only
  // a newline, is counted as skipped, so none are indexed.
  ASSERT_TRUE(run({R"({"id":1,"cmd":"reindex_folders","args":{}})"})
                  .replies[1]
                  .starts_with(R"({"id":1,"ok":{"indexed":0,"removed":0,"skipped":1,"unchanged":2,)"));
  // Only what a search can list is opened.
  const std::string unindexed = cases() + "/later.txt";
  // Written after the last run, so it was never indexed.
  std::ofstream(unindexed) << "added after the run";
  const std::string opener_env = env() + fmt::format(" XDG_CONFIG_HOME='{}'", config.string());
  // Each path exists on disk but is refused, so the opener is never launched for it.
  for (const std::string& path : {unindexed, blank, emptied}) {
    HeadlessRun refused =
        run_headless(dir_.path(), opener_env, {fmt::format(R"({{"id":1,"cmd":"open_file","args":{{"path":"{}"}}}})", path)});
    EXPECT_EQ(refused.replies[1], fmt::format(R"({{"id":1,"err":"File is not in the index: {}"}})", path));
  }
  HeadlessRun r =
      run_headless(dir_.path(), opener_env, {fmt::format(R"({{"id":1,"cmd":"open_file","args":{{"path":"{}"}}}})", file)});
  EXPECT_EQ(r.replies[1], fmt::format(R"({{"id":1,"ok":"opener returned Ok for {}"}})", file)) << r.stderr_text;
  // The opener runs apart from the program: its line comes when it comes.
  // The file exists before the line is written.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls every 20 ms for up to a minute until the recorder has written a full line.
  while (read_file(log).find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one line, so only the allowed file reached the opener.
  EXPECT_EQ(read_file(log), file + "\n");
  const std::vector<std::string> expected_log = {
      R"({"event":"open-file-log","payload":"invoke received path=)" + file + "\"}",
      R"x({"event":"open-file-log","payload":"exists=true is_file=true canonical=Some(\")x" + file + R"x(\")"})x",
      R"({"event":"open-file-log","payload":"opener returned Ok for )" + file + "\"}",
  };
  // Exact equality also proves this run sent no other events.
  EXPECT_EQ(r.events, expected_log);
}

}  // namespace
}  // namespace tarnwick
