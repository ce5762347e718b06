// The temporary files of registry saves cut short by a kill: removed when
// the process that made one no longer runs (or when its pid is this
// process's, which has not made it), and nothing else.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_registry.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The pid of a process that has ended.
pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(KilledSaveFiles, OnlyThoseOfEndedProcessesGo) {
  quorlin::TempFolder folder;
  const fs::path dir = folder.path();
  const std::string registry = (dir / "indexed-folders.json").string();
  const pid_t ended = ended_pid();
  const pid_t running = ::getppid();
  const std::set<std::string> removed = {
      fmt::format(".indexed-folders.json.{}.0.tmp", ended),
      fmt::format(".indexed-folders.json.{}.17.tmp", ended),
  };
  const std::set<std::string> kept = {
      "indexed-folders.json",
      "indexed-folders.json.lock",
      "indexed-folders.json.damaged",
      fmt::format(".indexed-folders.json.{}.0.tmp", running),  // may be a save under way
      fmt::format("indexed-folders.json.{}.0.tmp", ended),
      fmt::format(".indexed-folders.json.{}.tmp", ended),
      fmt::format(".indexed-folders.json.{}.0.tmp.bak", ended),
      fmt::format(".indexed-folders.json.{}.x.tmp", ended),
      fmt::format(".indexed-folders.json.0{}.0.tmp", ended),
      ".indexed-folders.json.0.0.tmp",  // pid 0 would be this process group
      ".indexed-folders.json.99999999999999999999.0.tmp",
      fmt::format(".other.json.{}.0.tmp", ended),
      ".tmpAbC123",
  };
  for (const std::string& name : removed) testing::write_file(dir / name, "[");
  for (const std::string& name : kept) testing::write_file(dir / name, "[");
  const std::string ended_folder = fmt::format(".indexed-folders.json.{}.1.tmp", ended);
  fs::create_directories(dir / ended_folder / "inside");

  remove_killed_save_files(registry);

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert(ended_folder);
  EXPECT_EQ(left, expected);
}

// The numbers in the names of this process's save files, as they stand in
// `dir`.
std::set<uint64_t> own_save_numbers(const fs::path& dir) {
  const std::string prefix = fmt::format(".indexed-folders.json.{}.", ::getpid());
  std::set<uint64_t> numbers;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) numbers.insert(std::stoull(name.substr(prefix.size())));
  }
  return numbers;
}

// A process that got the pid of a killed one (in a sandbox every run may be
// pid 1) finds that process's files under its own names: they are passed
// over by its saves, and removed at its start, unless this process may have
// made them already (another thread's change under way).
TEST(KilledSaveFiles, AKilledProcessOfThisPidTripsNothing) {
  quorlin::TempFolder folder;
  const fs::path dir = folder.path();
  const std::string registry = (dir / "indexed-folders.json").string();
  AppState state(registry, IndexFields{}, nullptr, {}, false);
  const FolderChange adding{
      .apply = [](std::vector<std::string>& list) { list.push_back("/b"); },
      .undo = [](std::vector<std::string>& list) { std::erase(list, "/b"); },
  };
  uint64_t kept = 0;
  {
    auto lock = lock_folder_registry(registry);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    auto under_way = apply_folder_change(state, adding, *lock);
    ASSERT_TRUE(under_way.has_value()) << under_way.error();
    const std::set<uint64_t> ours = own_save_numbers(dir);
    ASSERT_EQ(ours.size(), 1u);
    kept = *ours.begin();
    // Numbers this process has not handed out yet.
    for (uint64_t n = kept + 1000; n < kept + 1003; ++n)
      testing::write_file(dir / fmt::format(".indexed-folders.json.{}.{}.tmp", ::getpid(), n), "[");
    remove_killed_save_files(registry);
    EXPECT_EQ(own_save_numbers(dir), ours);
  }

  // The next numbers taken: a change and a save pass over them.
  for (uint64_t n = kept + 1; n < kept + 64; ++n)
    testing::write_file(dir / fmt::format(".indexed-folders.json.{}.{}.tmp", ::getpid(), n), "[");
  const FolderChange removing{
      .apply = [](std::vector<std::string>& list) { std::erase(list, "/b"); },
      .undo = [](std::vector<std::string>& list) { list.push_back("/b"); },
  };
  {
    auto lock = lock_folder_registry(registry);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    auto applied = apply_folder_change(state, removing, *lock);
    ASSERT_TRUE(applied.has_value()) << applied.error();
    EXPECT_EQ(applied->saved(), std::vector<std::string>{});
  }
  auto saved = update_folders(state, [](std::vector<std::string>& list) { list.push_back("/c"); });
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(testing::read_file(registry), format_folder_list({"/c"}));
}

}  // namespace
}  // namespace tarnwick
