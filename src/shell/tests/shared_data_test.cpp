// The real program on one data folder with others, and under errors of the
// system that pass: several processes at once (a second window, a script), a
// process out of descriptors, files it may not read. Nothing of what one
// process indexed or registered may be lost to another or to such an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "headless_process.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/app_state.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessProcess;

// An flock on a lock file, held by this test process as another process
// would hold it, for the object's life.
class HeldFileLock {
 public:
  explicit HeldFileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  HeldFileLock(const HeldFileLock&) = delete;
  HeldFileLock& operator=(const HeldFileLock&) = delete;
  ~HeldFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Whether process `pid` is waiting for an flock on `path` (a "->" line of
// /proc/locks).
bool waits_for_flock(pid_t pid, const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const std::string inode = fmt::format(":{} ", info.st_ino);
  const std::string holder = fmt::format(" {} ", pid);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(holder) != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

// Whether process `pid` has `path` open (as one that waits for a lock on it
// has).
bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code unreadable;
    if (fs::read_symlink(it->path(), unreadable) == path) return true;
  }
  return false;
}

// Polls `condition` until it holds; false when it still does not after a
// minute.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class SharedData : public ::testing::Test {
 protected:
  fs::path data() const { return fs::path(dir_.path()) / "data"; }
  fs::path app_dir() const { return data() / "com.tarnwick.app"; }
  fs::path index_dir() const { return app_dir() / "quorlin-index"; }

  // Paced (HeadlessProcess::Options::paced), a run that the test stops
  // reading cannot end before the test kills it or takes a lock it needs.
  std::unique_ptr<HeadlessProcess> start(std::optional<std::pair<uid_t, gid_t>> user = std::nullopt,
                                         std::vector<std::string> env = {}, bool paced = false) {
    return std::make_unique<HeadlessProcess>(HeadlessProcess::Options{
        .data_home = data(),
        .stderr_file = fs::path(dir_.path()) / fmt::format("err{}.txt", ++started_),
        .user = user,
        .env = std::move(env),
        .paced = paced});
  }

  // A folder of `count` text files, each holding `word` and its own number.
  std::string folder(const std::string& name, int count, const std::string& word) {
    const fs::path path = fs::path(dir_.path()) / name;
    fs::create_directories(path);
    for (int i = 0; i < count; ++i) std::ofstream(path / fmt::format("f{}.txt", i)) << word << " item" << i << "\n";
    return fs::canonical(path).string();
  }

  static std::string path_args(const std::string& path) { return fmt::format(R"({{"path":"{}"}})", path); }
  static std::string search_args(const std::string& query, const std::vector<std::string>& folders) {
    return fmt::format(R"({{"query":"{}","folders":["{}"],"limit":10000}})", query, fmt::join(folders, R"(",")"));
  }

  // The number of hits of a search answer, or -1 when it failed.
  static int hits(const std::string& answer) {
    auto value = quorlin::parse_json(answer);
    if (!value || !value->is_array()) return -1;
    return static_cast<int>(value->elements().size());
  }

  // An answer as a test shows it: a list by its length.
  static std::string brief(const std::string& answer) {
    return hits(answer) == -1 ? answer : fmt::format("{} hits", hits(answer));
  }

  // A number field of a summary answer.
  static uint64_t count(const std::string& answer, std::string_view key) {
    auto value = quorlin::parse_json(answer);
    const quorlin::JsonValue* field = value && value->is_object() ? value->find(key) : nullptr;
    return field != nullptr ? field->as_u64() : ~uint64_t{0};
  }

  // Changes a byte inside a segment file: only the files' checksums see it.
  void damage_a_segment_file() {
    for (const auto& entry : fs::directory_iterator(index_dir())) {
      if (entry.path().extension() != ".fast") continue;
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(2);
      file.put('\x7f');
    }
  }

  // A window that added the folder `a` and then sent an add of `b` (request
  // `adding`), which waits for the folder list's lock file, held by `held`
  // as another process holds it.
  struct WaitingAdd {
    std::unique_ptr<HeadlessProcess> p;
    std::string a;
    std::string b;
    std::optional<HeldFileLock> held;
    uint64_t adding = 0;
  };
  void start_add_waiting_for_the_lists_lock(WaitingAdd& w) {
    w.a = folder("a", 3, "alpha");
    w.b = folder("b", 3, "beta");
    w.p = start();
    ASSERT_EQ(count(w.p->answer("add_folder", path_args(w.a)), "indexed"), 3u);
    const fs::path lock_file = app_dir() / "indexed-folders.json.lock";
    w.held.emplace(lock_file);
    ASSERT_TRUE(w.held->locked());
    w.adding = w.p->send("add_folder", path_args(w.b));
    ASSERT_TRUE(eventually([&] { return holds_open(w.p->pid(), lock_file); }));
  }

  quorlin::TempFolder dir_;
  int started_ = 0;
};

TEST_F(SharedData, ProcessesStartedTogetherOpenOneIndex) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data());
    auto first = start();
    auto second = start();
    const uint64_t a = first->send("list_folders");
    const uint64_t b = second->send("list_folders");
    EXPECT_EQ(HeadlessProcess::answer_of(first->reply(a)), R"({"folders":[],"needs_reindex":false})")
        << first->stderr_text();
    EXPECT_EQ(HeadlessProcess::answer_of(second->reply(b)), R"({"folders":[],"needs_reindex":false})")
        << second->stderr_text();
  }
}

// Each process keeps no list of its own: every change is made to the file as
// it is, so no process writes back an older list over another's folder.
TEST_F(SharedData, FolderChangesOfTwoProcessesCompose) {
  const std::string f0 = folder("f0", 5, "alpha");
  const std::string f1 = folder("f1", 3, "beta");
  auto p1 = start();
  auto p2 = start();
  ASSERT_EQ(p1->answer("list_folders"), R"({"folders":[],"needs_reindex":false})");
  ASSERT_EQ(p2->answer("list_folders"), R"({"folders":[],"needs_reindex":false})");
  ASSERT_EQ(count(p1->answer("add_folder", path_args(f0)), "indexed"), 5u);
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"remove_folder", path_args(fs::path(dir_.path()) / "never")},
           {"reindex_folders", "{}"},
           {"add_folder", path_args(f1)}}) {
    SCOPED_TRACE(cmd);
    const std::string answer = p2->answer(cmd, args);
    EXPECT_EQ(count(answer, "removed"), 0u) << answer;
    EXPECT_EQ(hits(p2->answer("search_documents", search_args("alpha", {f0}))), 5);
  }
  const std::string both = fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", f0, f1);
  EXPECT_EQ(p1->answer("list_folders"), both);
  EXPECT_EQ(p2->answer("list_folders"), both);
  EXPECT_EQ(hits(p1->answer("search_documents", search_args("beta", {f1}))), 3);
}

// While one process indexes (and merges), another's re-index finds the index
// busy: it checks the files under the readers' lock, so that no file merged
// away meanwhile looks damaged, and deletes nothing.
TEST_F(SharedData, ASecondProcessNeverDeletesTheIndexTheFirstOneWrites) {
  const std::string cases = folder("cases", 2500, "gamma");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(data());
    auto p1 = start(std::nullopt, {}, true);
    auto p2 = start();
    ASSERT_EQ(p2->answer("list_folders"), R"({"folders":[],"needs_reindex":false})");
    const uint64_t adding = p1->send("add_folder", path_args(cases));
    // The second process's re-indexes, while the first one works (its
    // progress shows that it holds the index). Paced, the first one waits
    // for its output to be read, which begins once a re-index has found the
    // index busy.
    ASSERT_TRUE(p1->wait_for_event("index-progress"));
    std::future<std::string> add_answer;
    auto read_on = [&] {
      if (!add_answer.valid())
        add_answer = std::async(std::launch::async, [&] { return HeadlessProcess::answer_of(p1->reply(adding)); });
    };
    int busy = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string answer = p2->answer("reindex_folders");
      if (answer.starts_with("error: Failed to acquire Lockfile: LockBusy")) {
        ++busy;
        read_on();
      } else if (busy > 0) {
        break;  // the first process has finished
      }
    }
    read_on();
    const std::string added = add_answer.get();
    EXPECT_EQ(count(added, "indexed"), 2500u) << added << p1->stderr_text();
    EXPECT_GT(busy, 0);
    EXPECT_EQ(hits(p1->answer("search_documents", search_args("gamma", {cases}))), 2500);
    EXPECT_EQ(hits(p2->answer("search_documents", search_args("gamma", {cases}))), 2500);
    EXPECT_EQ(p2->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", cases));
    EXPECT_EQ(p2->stderr_text().find("rebuilt"), std::string::npos) << p2->stderr_text();
  }
}

// From the moment a rebuild replaces the damaged index until a run over the
// new one completes, another process's search answers that the index is
// being rebuilt, or the whole result, never the part built so far; it then
// runs its refresh, and once the rebuild is done it needs none.
TEST_F(SharedData, ASearchDuringARebuildAnswersTheRebuildTextOrTheWholeResult) {
  constexpr int kFiles = 600;
  const std::string cases = folder("cases", kFiles, "theta");
  // Paced, its rebuild goes on by a line of its output at each search.
  auto p1 = start(std::nullopt, {}, true);
  auto p2 = start();
  ASSERT_EQ(count(p1->answer("add_folder", path_args(cases)), "indexed"), uint64_t{kFiles});
  ASSERT_EQ(hits(p2->answer("search_documents", search_args("theta", {cases}))), kFiles);
  damage_a_segment_file();
  const uint64_t rebuilding = p1->send("reindex_folders");
  int rebuild_answers = 0;
  std::set<std::string> errors;
  while (!p1->has_reply(rebuilding)) {
    const std::string answer = p2->answer("search_documents", search_args("theta", {cases}));
    const int found = hits(answer);
    EXPECT_TRUE(found == -1 || found == kFiles) << found << " hits";
    if (answer == "error: " + std::string(kIndexRebuildingText)) {
      if (++rebuild_answers == 1) {
        EXPECT_EQ(p2->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":true}})", cases));
      }
    } else if (found == -1) {
      errors.insert(answer);
    }
  }
  const std::string rebuilt = HeadlessProcess::answer_of(p1->reply(rebuilding));
  EXPECT_EQ(count(rebuilt, "indexed"), uint64_t{kFiles}) << rebuilt << p1->stderr_text();
  EXPECT_GT(rebuild_answers, 0) << fmt::format("{}", fmt::join(errors, "\n"));
  EXPECT_EQ(hits(p2->answer("search_documents", search_args("theta", {cases}))), kFiles);
  EXPECT_EQ(p2->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", cases));
}

// A rebuild cut short by a kill stays marked: every process, a new one too,
// answers that the index is being rebuilt and asks for a re-index, until a
// run completes over it.
TEST_F(SharedData, ARebuildCutShortStaysMarkedUntilARunCompletes) {
  constexpr int kFiles = 1000;
  const std::string cases = folder("cases", kFiles, "iota");
  auto p2 = start();
  ASSERT_EQ(count(p2->answer("add_folder", path_args(cases)), "indexed"), uint64_t{kFiles});
  ASSERT_EQ(hits(p2->answer("search_documents", search_args("iota", {cases}))), kFiles);
  damage_a_segment_file();
  auto p1 = start(std::nullopt, {}, true);
  const uint64_t rebuilding = p1->send("reindex_folders");
  // Its progress comes once the rebuild has begun writing.
  ASSERT_TRUE(p1->wait_for_event("index-progress"));
  p1->kill_now();
  ASSERT_FALSE(p1->has_reply(rebuilding));

  const std::string refused = "error: " + std::string(kIndexRebuildingText);
  const std::string marked = fmt::format(R"({{"folders":["{}"],"needs_reindex":true}})", cases);
  EXPECT_EQ(brief(p2->answer("search_documents", search_args("iota", {cases}))), refused);
  EXPECT_EQ(p2->answer("list_folders"), marked);
  // A file the rebuild has not written yet would be refused as not indexed.
  EXPECT_EQ(p2->answer("open_file", path_args(cases + "/f0.txt")), refused);
  auto p3 = start();
  EXPECT_EQ(p3->answer("list_folders"), marked);
  EXPECT_EQ(brief(p3->answer("search_documents", search_args("iota", {cases}))), refused);

  const std::string finished = p3->answer("reindex_folders");
  EXPECT_EQ(count(finished, "indexed") + count(finished, "unchanged"), uint64_t{kFiles}) << finished;
  const std::string unmarked = fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", cases);
  for (HeadlessProcess* p : {p2.get(), p3.get()}) {
    EXPECT_EQ(hits(p->answer("search_documents", search_args("iota", {cases}))), kFiles);
    EXPECT_EQ(p->answer("list_folders"), unmarked);
  }
}

// A search that runs out of descriptors answers the system's text: the index
// is not marked, and the next re-index reads only what changed and keeps the
// documents of a folder that is out of reach (an unplugged drive).
TEST_F(SharedData, ADescriptorShortageMarksNothingAndRebuildsNothing) {
  const std::string cases = folder("cases", 40, "delta");
  const std::string drive = folder("drive", 10, "epsilon");
  auto p = start(std::nullopt, {headless::ubsan_options_going_on()});
  ASSERT_EQ(count(p->answer("add_folder", path_args(cases)), "indexed"), 40u);
  ASSERT_EQ(count(p->answer("add_folder", path_args(drive)), "indexed"), 10u);
  fs::rename(drive, fs::path(dir_.path()) / "unplugged");

  rlimit before{};
  ASSERT_EQ(::prlimit(p->pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  // One descriptor left: the readers' lock file takes it, and "meta.json"
  // cannot be opened.
  ASSERT_TRUE(headless::set_descriptor_limit(p->pid(), headless::next_descriptor(p->pid()) + 1));
  const std::string failed = p->answer("search_documents", search_args("delta", {cases}));
  ASSERT_TRUE(headless::set_descriptor_limit(p->pid(), before.rlim_cur));
  EXPECT_NE(failed.find("Too many open files"), std::string::npos) << failed << p->stderr_text();
  EXPECT_EQ(p->answer("list_folders"),
            fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", cases, drive));

  EXPECT_EQ(hits(p->answer("search_documents", search_args("delta", {cases}))), 40);
  std::ofstream(fs::path(cases) / "f0.txt") << "delta changed\n";
  const std::string run = p->answer("reindex_folders");
  EXPECT_EQ(count(run, "indexed"), 1u) << run;
  EXPECT_EQ(count(run, "unchanged"), 39u) << run;
  EXPECT_EQ(count(run, "removed"), 0u) << run;
  EXPECT_EQ(hits(p->answer("search_documents", search_args("epsilon", {drive}))), 10);
}

// A rebuild that cannot be made (the data folder became read-only) answers
// its error and changes nothing: the index stays marked, and searches go on
// over the index on disk instead of answering nothing. Writable again, the
// next run rebuilds it.
TEST_F(SharedData, ARebuildThatFailsKeepsTheIndexAndItsMark) {
  headless::Tmpfs disk(data().string(), "64m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
  const std::string cases = folder("cases", 5, "eta");
  auto p = start();
  ASSERT_EQ(count(p->answer("add_folder", path_args(cases)), "indexed"), 5u);
  damage_a_segment_file();
  ASSERT_TRUE(disk.set_read_only(true));
  const std::string refused = p->answer("reindex_folders");
  EXPECT_NE(refused.find("Read-only file system"), std::string::npos) << refused;
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":true}})", cases));
  EXPECT_EQ(hits(p->answer("search_documents", search_args("eta", {cases}))), 5);
  ASSERT_TRUE(disk.set_read_only(false));
  const std::string healed = p->answer("reindex_folders");
  EXPECT_EQ(count(healed, "indexed"), 5u) << healed << p->stderr_text();
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", cases));
  EXPECT_EQ(hits(p->answer("search_documents", search_args("eta", {cases}))), 5);
}

// The program started by a user who may not read the index (another user's
// data folder, a file of it): setup fails with the system's text and the
// index stays as it was.
TEST_F(SharedData, PermissionDeniedAtStartLeavesTheIndexUntouched) {
  std::optional<std::pair<uid_t, gid_t>> user;
  if (::geteuid() == 0) {
    // Root reads every file: the program runs as "nobody" over a data
    // folder of its own.
    user = std::make_pair(uid_t{65534}, gid_t{65534});
    for (fs::path p = headless::program(); p.has_relative_path(); p = p.parent_path()) {
      struct stat info {};
      if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) GTEST_SKIP() << "not reachable by nobody: " << p;
    }
    fs::permissions(dir_.path(), fs::perms::all);
  }
  auto own = [&](const fs::path& path) {
    if (user) {
      ASSERT_EQ(::chown(path.c_str(), user->first, user->second), 0) << path;
    }
  };
  const std::string cases = folder("cases", 5, "zeta");
  fs::create_directories(app_dir());
  own(data());
  own(app_dir());
  {
    auto p = start(user);
    const std::string added = p->answer("add_folder", path_args(cases));
    if (user && p->wait_exit(std::chrono::seconds(1)) == std::optional<int>(126))
      GTEST_SKIP() << "this process may not run a program as another user";
    ASSERT_EQ(count(added, "indexed"), 5u) << added << p->stderr_text();
  }
  for (const auto& entry : fs::recursive_directory_iterator(app_dir())) own(entry.path());
  auto listing = [&] {
    std::vector<std::pair<std::string, uintmax_t>> files;
    for (const auto& entry : fs::directory_iterator(index_dir())) {
      files.emplace_back(entry.path().filename().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = listing();
  std::vector<std::string> denied;
  for (std::string_view extension : {".store", ".pos"}) {
    for (const auto& [name, size] : before) {
      if (name.ends_with(extension)) {
        denied.push_back(name);
        break;
      }
    }
  }
  ASSERT_EQ(denied.size(), 2u);
  denied.emplace_back("meta.json");
  for (const std::string& name : denied) {
    SCOPED_TRACE(name);
    fs::permissions(index_dir() / name, fs::perms::none);
    auto p = start(user);
    p->close_input();
    EXPECT_EQ(p->wait_exit(), std::optional<int>(1));
    EXPECT_NE(p->stderr_text().find("Permission denied"), std::string::npos) << p->stderr_text();
    fs::permissions(index_dir() / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    EXPECT_EQ(listing(), before);
  }
  auto p = start(user);
  EXPECT_EQ(hits(p->answer("search_documents", search_args("zeta", {cases}))), 5) << p->stderr_text();
}

// While another process writes the index, an add, a remove and a re-index
// answer that the index is busy and write nothing, not even for a moment:
// another process's run could read a list changed that briefly.
TEST_F(SharedData, CommandsRefusedByAnotherWriterChangeNothing) {
  const std::string a = folder("a", 4, "alpha");
  const std::string b = folder("b", 3, "beta");
  auto p = start();
  ASSERT_EQ(count(p->answer("add_folder", path_args(a)), "indexed"), 4u);
  const std::string listed = fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", a);
  const fs::path registry = app_dir() / "indexed-folders.json";
  // Held open, the file's inode cannot be reused by a later one.
  const int registry_fd = ::open(registry.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(registry_fd, 0);
  struct stat original {};
  ASSERT_EQ(::fstat(registry_fd, &original), 0);
  {
    HeldFileLock writer(index_dir() / ".quorlin-writer.lock");
    ASSERT_TRUE(writer.locked());
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{{"add_folder", path_args(b)},
                                                                                   {"add_folder", path_args(a)},
                                                                                   {"remove_folder", path_args(a)},
                                                                                   {"reindex_folders", "{}"}}) {
      SCOPED_TRACE(cmd + " " + args);
      const std::string answer = p->answer(cmd, args);
      EXPECT_TRUE(answer.starts_with("error: Failed to acquire Lockfile: LockBusy")) << answer;
      struct stat now {};
      ASSERT_EQ(::stat(registry.c_str(), &now), 0);
      EXPECT_EQ(now.st_ino, original.st_ino) << "the folder list was written";
      EXPECT_EQ(p->answer("list_folders"), listed);
      EXPECT_EQ(hits(p->answer("search_documents", search_args("alpha", {a}))), 4);
    }
  }
  ::close(registry_fd);
  EXPECT_EQ(count(p->answer("add_folder", path_args(b)), "indexed"), 3u);
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", a, b));
}

// A run that fails after the command changed the list (the index's disk
// became read-only) puts the list back as it was: the failed add registers
// nothing and the failed remove keeps the folder and its documents.
TEST_F(SharedData, AFailedAddOrRemoveLeavesTheListAsItWas) {
  headless::Tmpfs disk(index_dir().string(), "64m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
  const std::string a = folder("a", 4, "alpha");
  const std::string b = folder("b", 3, "beta");
  auto p = start();
  ASSERT_EQ(count(p->answer("add_folder", path_args(a)), "indexed"), 4u);
  const std::string listed = fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", a);
  ASSERT_TRUE(disk.set_read_only(true));
  for (const auto& [cmd, args] :
       std::vector<std::pair<std::string, std::string>>{{"add_folder", path_args(b)}, {"remove_folder", path_args(a)}}) {
    SCOPED_TRACE(cmd);
    const std::string answer = p->answer(cmd, args);
    EXPECT_NE(answer.find("Read-only file system"), std::string::npos) << answer;
    EXPECT_EQ(p->answer("list_folders"), listed);
    EXPECT_EQ(hits(p->answer("search_documents", search_args("alpha", {a}))), 4);
  }
  ASSERT_TRUE(disk.set_read_only(false));
  EXPECT_EQ(count(p->answer("add_folder", path_args(b)), "indexed"), 3u) << p->stderr_text();
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", a, b));
}

// A run ends by saving the folder list again, in the run's form of its
// texts; when that save fails (the list's own disk is full), the run and its
// command's change stand: the add answers its summary, and the folder stays
// listed and found.
TEST_F(SharedData, AnAddWhoseListCannotBeSavedAtTheEndStillAnswersItsSummary) {
  constexpr int kFiles = 400;
  fs::create_directories(app_dir());
  headless::Tmpfs list_disk(app_dir().string(), "1m");
  if (!list_disk.mounted()) GTEST_SKIP() << "mounting a small file system is not permitted here";
  fs::create_directories(index_dir());
  headless::Tmpfs index_disk(index_dir().string(), "64m");
  ASSERT_TRUE(index_disk.mounted());
  const std::string a = folder("a", kFiles, "alpha");
  auto p = start(std::nullopt, {}, true);
  const uint64_t adding = p->send("add_folder", path_args(a));
  // The list holds the folder once the run writes; the end of the run waits
  // for the list's lock file, and finds the disk full once it has it. Paced,
  // the run goes on only as its events are read.
  ASSERT_TRUE(p->wait_for_event("index-progress"));
  const fs::path lock_file = app_dir() / "indexed-folders.json.lock";
  std::optional<HeldFileLock> held;
  ASSERT_TRUE(eventually([&] { return held.emplace(lock_file).locked(); }));
  ASSERT_FALSE(p->has_reply(adding)) << "the run ended before the lock was taken";
  ASSERT_TRUE(eventually([&] { return !p->has_reply(adding, 5) && waits_for_flock(p->pid(), lock_file); }));
  struct statvfs info {};
  ASSERT_EQ(::statvfs(app_dir().c_str(), &info), 0);
  std::ofstream(app_dir() / "filler") << std::string(uint64_t{info.f_bavail} * info.f_frsize, 'z');
  held.reset();
  const std::string added = HeadlessProcess::answer_of(p->reply(adding));
  fs::remove(app_dir() / "filler");
  EXPECT_EQ(count(added, "indexed"), uint64_t{kFiles}) << added << p->stderr_text();
  EXPECT_NE(p->stderr_text().find("No space left on device"), std::string::npos) << "the save's failure is reported";
  const std::string listed = fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", a);
  EXPECT_EQ(p->answer("list_folders"), listed);
  EXPECT_EQ(hits(p->answer("search_documents", search_args("alpha", {a}))), kFiles);
  EXPECT_EQ(start()->answer("list_folders"), listed);
}

// Another process holds the folder list's lock file while this one's add
// waits for it: the window still answers list_folders, from the file, while
// the lock is held.
TEST_F(SharedData, AWindowListsItsFoldersWhileAnotherProcessHoldsTheListsLock) {
  WaitingAdd waiting;
  ASSERT_NO_FATAL_FAILURE(start_add_waiting_for_the_lists_lock(waiting));
  auto& [p, a, b, held, adding] = waiting;
  const std::string listed = HeadlessProcess::answer_of(p->reply(p->send("list_folders"), std::chrono::seconds(60)));
  EXPECT_EQ(listed, fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", a));
  EXPECT_FALSE(p->has_reply(adding)) << "answered only once the add went on";
  held.reset();
  const std::string added = HeadlessProcess::answer_of(p->reply(adding));
  EXPECT_EQ(count(added, "indexed"), 3u) << added;
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}","{}"],"needs_reindex":false}})", a, b));
}

// The same with a search and a cancel: the add waits for the lock file with
// nothing held that the window's searches need, and Cancel ends the wait with
// nothing changed.
TEST_F(SharedData, AWindowSearchesAndCancelsWhileItsAddWaitsForAnotherProcess) {
  WaitingAdd waiting;
  ASSERT_NO_FATAL_FAILURE(start_add_waiting_for_the_lists_lock(waiting));
  auto& [p, a, b, held, adding] = waiting;
  const uint64_t searching = p->send("search_documents", search_args("alpha", {a}));
  const std::string found = HeadlessProcess::answer_of(p->reply(searching, std::chrono::seconds(20)));
  EXPECT_EQ(hits(found), 3) << found;
  EXPECT_FALSE(p->has_reply(adding)) << "the add went on with the lock file held";
  EXPECT_EQ(p->answer("cancel_work"), "null");
  const std::string cancelled = HeadlessProcess::answer_of(p->reply(adding, std::chrono::seconds(20)));
  EXPECT_EQ(cancelled, fmt::format(R"({{"indexed":0,"removed":0,"skipped":0,"unchanged":0,"cancelled":true,)"
                                   R"("total":0,"folders":["{}"]}})",
                                   a));
  EXPECT_EQ(p->answer("list_folders"), fmt::format(R"({{"folders":["{}"],"needs_reindex":false}})", a));
  held.reset();
  EXPECT_EQ(count(p->answer("add_folder", path_args(b)), "indexed"), 3u);
}

// Several processes send random adds, removes, re-indexes and searches, each
// its next one as soon as the last is answered, and some are killed midway.
// Only a command answered other than busy may have changed the list, and a
// killed one may or may not have: the list must end as such a model allows,
// and after a quiet re-index every file of every listed folder is found, and
// none of another.
TEST_F(SharedData, RandomCommandsOfSeveralProcessesEndAtAListTheAnswersAllow) {
  constexpr int kFolders = 4;
  constexpr int kProcesses = 4;
  constexpr int kCommands = 120;
  const std::array<int, kFolders> files = {20, 3, 3, 3};
  std::vector<std::string> folders;
  for (int f = 0; f < kFolders; ++f)
    folders.push_back(folder(fmt::format("f{}", f), files[static_cast<size_t>(f)], fmt::format("word{}", f)));
  {
    auto first = start();
    for (const std::string& f : folders) ASSERT_FALSE(first->answer("add_folder", path_args(f)).starts_with("error"));
  }
  // Every command with the moments, on one clock, at which it was sent and
  // at which its answer (or the kill of its process) was seen.
  struct Command {
    int kind;  // 0 add, 1 remove, 2 re-index, 3 search
    int folder;
    uint64_t sent;
    uint64_t end = 0;
    bool done = false;  // answered other than busy
    bool killed = false;
  };
  std::vector<Command> history;
  uint64_t clock = 0;
  std::mt19937 random(29);
  struct Window {
    std::unique_ptr<HeadlessProcess> process;
    uint64_t id = 0;
    size_t command = 0;
    bool waiting = false;
  };
  std::vector<Window> windows(kProcesses);
  auto send_next = [&](Window& w) {
    if (history.size() >= static_cast<size_t>(kCommands)) return;
    // Mostly adds, of folders that are mostly registered already, and
    // re-indexes: the mix that lost folders.
    constexpr std::array<int, 10> kKinds = {0, 0, 0, 0, 0, 1, 2, 2, 2, 3};
    const int kind = kKinds[random() % kKinds.size()];
    const int f = static_cast<int>(random() % kFolders);
    const std::string& path = folders[static_cast<size_t>(f)];
    const std::array<std::pair<const char*, std::string>, 4> commands = {
        std::pair<const char*, std::string>{"add_folder", path_args(path)},
        {"remove_folder", path_args(path)},
        {"reindex_folders", "{}"},
        {"search_documents", search_args(fmt::format("word{}", f), {path})}};
    const auto& [name, args] = commands[static_cast<size_t>(kind)];
    w.id = w.process->send(name, args);
    history.push_back({kind, f, ++clock});
    w.command = history.size() - 1;
    w.waiting = true;
  };
  for (Window& w : windows) {
    w.process = start();
    send_next(w);
  }
  while (std::ranges::any_of(windows, [](const Window& w) { return w.waiting; })) {
    for (size_t i = 0; i < windows.size(); ++i) {
      Window& w = windows[i];
      if (!w.waiting || !w.process->has_reply(w.id, 1)) continue;
      Command& c = history[w.command];
      c.end = ++clock;
      w.waiting = false;
      const std::string answer = HeadlessProcess::answer_of(w.process->reply(w.id));
      if (!answer.starts_with("error: Failed to acquire Lockfile: LockBusy")) {
        ASSERT_FALSE(answer.starts_with("error") || answer.starts_with("no ")) << answer;
        c.done = true;
      }
      // Now and then another window is killed in the middle of its command.
      Window& other = windows[(i + 1 + random() % (kProcesses - 1)) % kProcesses];
      if (random() % 24 == 0 && other.waiting) {
        other.process->kill_now();
        ASSERT_TRUE(other.process->wait_exit().has_value());
        history[other.command].killed = true;
        history[other.command].end = ++clock;
        other.waiting = false;
        other.process = start();
        send_next(other);
      }
      send_next(w);
    }
  }
  windows.clear();

  auto quiet = start();
  const std::string run = quiet->answer("reindex_folders");
  ASSERT_FALSE(run.starts_with("error")) << run << quiet->stderr_text();
  auto listing = quorlin::parse_json(quiet->answer("list_folders"));
  ASSERT_TRUE(listing && listing->is_object());
  std::vector<std::string> entries;
  for (const quorlin::JsonValue& entry : listing->find("folders")->elements()) entries.push_back(entry.as_string());
  const std::set<std::string> listed(entries.begin(), entries.end());
  EXPECT_EQ(listed.size(), entries.size()) << "an entry listed twice";
  for (int f = 0; f < kFolders; ++f) {
    const std::string& path = folders[static_cast<size_t>(f)];
    SCOPED_TRACE(path);
    // The commands on the folder that may have been the last to change it:
    // answered or killed, and followed by no answered one sent after it ended.
    auto changes = [&](const Command& c) { return c.kind < 2 && c.folder == f; };
    std::set<bool> allowed;
    bool answered_last = false;
    for (const Command& c : history) {
      if (!changes(c) || !(c.done || c.killed)) continue;
      if (std::ranges::any_of(history, [&](const Command& d) { return changes(d) && d.done && d.sent > c.end; }))
        continue;
      allowed.insert(c.kind == 0);
      answered_last = answered_last || c.done;
    }
    if (!answered_last) allowed.insert(true);  // as added at the start, or killed ones that changed nothing
    const bool registered = listed.contains(path);
    EXPECT_TRUE(allowed.contains(registered)) << "registered: " << registered;
    EXPECT_EQ(hits(quiet->answer("search_documents", search_args(fmt::format("word{}", f), {path}))),
              registered ? files[static_cast<size_t>(f)] : 0);
  }
  EXPECT_EQ(listed.size(), static_cast<size_t>(std::ranges::count_if(
                               folders, [&](const std::string& f) { return listed.contains(f); })))
      << "an entry that names no folder of the test";
}

}  // namespace
}  // namespace tarnwick
