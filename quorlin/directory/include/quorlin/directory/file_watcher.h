// FileWatcher: notices when a file ("meta.json") changes and calls the
// subscribers back, so that index readers reload after a commit.
//
// The first watch starts one background thread,
// "thread-quorlin-meta-file-watcher", that reads the file every 500 ms,
// line by line, and computes a CRC-32 of the lines without their
// terminators ("\n" or "\r\n"). When the checksum differs from the last one
// (the first successful read always counts as a change) it broadcasts
// through the WatchEventRouter and waits until the callbacks are done. A
// file that is missing, unreadable or not valid UTF-8 skips the pass and
// keeps the last checksum. The file is read directly, not through a
// Directory.
//
// Dropping the watcher stops the thread at its next pass (after its sleep,
// or after the callbacks it waits for); nothing joins it, and it keeps its
// own references to the path, the router and the state.
// Thread-safe: watch may be called from any thread. Identity type: neither
// copied nor moved.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "quorlin/directory/watch.h"
#include "quorlin/directory/watch_event_router.h"

namespace quorlin {

inline constexpr std::chrono::milliseconds kWatchPollPeriod{500};
inline constexpr const char* kWatcherThreadName = "thread-quorlin-meta-file-watcher";

// The watcher's state: not started, thread running, stopped.
enum class WatcherState : uint8_t { NotStarted = 0, Running = 1, Stopped = 2 };

class FileWatcher {
 public:
  // Watches `path`; starts nothing. `poll_period_for_test` shortens the
  // pause between two reads in tests only.
  explicit FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_period_for_test = kWatchPollPeriod);
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Sets the state to Stopped.
  ~FileWatcher();

  // Subscribes `callback` and, on the first call only, starts the thread.
  // After the watcher stopped, subscribes but starts nothing. Panics
  // "Failed to spawn meta file watcher thread" when the thread cannot start.
  [[nodiscard]] WatchHandle watch(WatchCallback callback);

  WatcherState state() const { return static_cast<WatcherState>(shared_->state.load()); }

 private:
  // What the thread shares with the watcher.
  struct Shared {
    std::filesystem::path path;
    WatchEventRouter router;
    std::atomic<uint8_t> state{static_cast<uint8_t>(WatcherState::NotStarted)};
    std::chrono::milliseconds period;
  };

  // The thread's loop; returns when the state is no longer Running.
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

namespace detail {

// The CRC-32 of the file's lines without their terminators, or nothing when
// the file cannot be opened or read or a line is not valid UTF-8.
std::optional<uint32_t> checksum_file_lines(const std::filesystem::path& path);

}  // namespace detail

}  // namespace quorlin
