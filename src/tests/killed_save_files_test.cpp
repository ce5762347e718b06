// The temporary files of registry saves cut short by a kill: removed when
// the process that made one no longer runs, and nothing else.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "quorlin/testing/temp_folder.h"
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
  const pid_t running = ::getpid();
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

}  // namespace
}  // namespace tarnwick
