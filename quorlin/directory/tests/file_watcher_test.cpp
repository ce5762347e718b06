/*
 * Tests the file watcher and its event router against real files in a temporary folder. A watcher
 * polls a file every kPeriod and calls its callbacks when a checksum of the file's lines changes.
 * The tests replace the file whole and count calls with CallCounter: where a call is expected they
 * wait for it with a bound, and where none is expected they sleep kQuiet and then check. Other
 * tests check the line checksum directly, the single shared watcher thread and its end, and how
 * the router calls, prunes and survives its subscribers.
 */
#include "quorlin/directory/file_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"
#include "quorlin/directory/watch_event_router.h"
#include "quorlin/testing/temp_folder.h"
#include "quorlin/testing/threads.h"

namespace quorlin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kPeriod = 10ms;
// Long enough for several polling passes: what has not happened by then
// would not happen.
constexpr auto kQuiet = 150ms;

// Replaces the file whole, as a commit replaces "meta.json".
void replace_file(const fs::path& path, std::string_view content) {
  // Writing a sibling file and renaming it over the target means each polling pass sees either the
  // old or the new content, never a half-written file.
  const fs::path temp = path.string() + ".tmp";
  std::ofstream(temp, std::ios::binary) << content;
  fs::rename(temp, path);
}

// Counts calls and lets the test wait for a count.
class CallCounter {
 public:
  WatchCallback callback() {
    // The callback captures this, so each test declares its counter before the handle, and the
    // handle is destroyed first.
    return WatchCallback([this] {
      ++*count_.lock_ignoring_poison();
      // Wakes any wait_for so that it can look at the new count.
      changed_.notify_all();
    });
  }
  // Waits up to 5 s for `n` calls; the count reached.
  int wait_for(int n) {
    auto guard = count_.lock_ignoring_poison();
    // Returns once the count reaches n or after 5 s, whichever comes first; the caller compares
    // the count that is returned.
    changed_.wait_for(guard, 5s, [n](int count) { return count >= n; });
    return *guard;
  }
  int count() { return *count_.lock_ignoring_poison(); }

 private:
  Mutex<int> count_{0};
  Condvar changed_;
};

TEST(FileWatcher, CallsBackOnContentChangesOnly) {
  TempFolder folder;
  const fs::path meta = folder.join("meta.json");
  replace_file(meta, "{\n  \"opstamp\": 1\n}\n");
  FileWatcher watcher(meta, kPeriod);
  CallCounter counter;
  const WatchHandle handle = watcher.watch(counter.callback());
  EXPECT_EQ(watcher.state(), WatcherState::Running);
  ASSERT_EQ(counter.wait_for(1), 1);  // the first read always counts

  struct Step {
    const char* name;
    std::string content;
    int calls_after;
  };
  // Each step gives the total number of calls expected after it. Line endings and the final line
  // feed leave the checksum unchanged, a file that is not valid UTF-8 makes no call, and a
  // trailing lone carriage return counts as content.
  const Step steps[] = {
      {"identical rewrite", "{\n  \"opstamp\": 1\n}\n", 1},
      {"CRLF line endings", "{\r\n  \"opstamp\": 1\r\n}\r\n", 1},
      {"no final line feed", "{\n  \"opstamp\": 1\n}", 1},
      {"one character changed", "{\n  \"opstamp\": 2\n}\n", 2},
      {"invalid UTF-8", "{\n  \"opstamp\": \xff\n}\n", 2},
      // The checksum kept through the invalid file is the last valid one.
      {"back to the last valid content", "{\n  \"opstamp\": 2\n}\n", 2},
      {"lone carriage return at the end kept", "{\n  \"opstamp\": 2\n}\r", 3},
  };
  for (const Step& step : steps) {
    replace_file(meta, step.content);
    // A step that should call waits for that call; a step that should not call sleeps and then
    // checks that the count stayed the same.
    if (step.calls_after > counter.count()) {
      EXPECT_EQ(counter.wait_for(step.calls_after), step.calls_after) << step.name;
    } else {
      std::this_thread::sleep_for(kQuiet);
      EXPECT_EQ(counter.count(), step.calls_after) << step.name;
    }
  }
}

TEST(FileWatcher, MissingFileIsSilentUntilCreated) {
  TempFolder folder;
  const fs::path meta = folder.join("meta.json");
  FileWatcher watcher(meta, kPeriod);
  CallCounter counter;
  const WatchHandle handle = watcher.watch(counter.callback());
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(counter.count(), 0);
  // Even an empty file counts as a change from a missing one.
  replace_file(meta, "");
  EXPECT_EQ(counter.wait_for(1), 1);
}

int watcher_threads() { return threads_named(kWatcherThreadName); }

bool wait_for_watcher_threads(int n) {
  // 500 tries of 10 ms give up after about 5 s.
  for (int i = 0; i < 500; ++i) {
    if (watcher_threads() == n) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(FileWatcher, TwoWatchesShareOneThreadThatStopsWithTheWatcher) {
  ASSERT_TRUE(wait_for_watcher_threads(0));  // earlier tests' threads have ended
  TempFolder folder;
  const fs::path meta = folder.join("meta.json");
  CallCounter first;
  CallCounter second;
  {
    FileWatcher watcher(meta, kPeriod);
    // Constructing a watcher starts nothing; the first test shows the state is Running once a
    // watch is added.
    EXPECT_EQ(watcher.state(), WatcherState::NotStarted);
    const WatchHandle a = watcher.watch(first.callback());
    const WatchHandle b = watcher.watch(second.callback());
    replace_file(meta, "one");
    EXPECT_EQ(first.wait_for(1), 1);
    EXPECT_EQ(second.wait_for(1), 1);
    // Both watches are served by one polling thread.
    EXPECT_EQ(watcher_threads(), 1);
    replace_file(meta, "two");
    EXPECT_EQ(first.wait_for(2), 2);
    EXPECT_EQ(second.wait_for(2), 2);
  }
  // The thread ends at some point after the watcher is destroyed at the end of the block, so the
  // test waits for it rather than checking at once.
  EXPECT_TRUE(wait_for_watcher_threads(0));
}

TEST(FileWatcher, ChecksumIgnoresLineTerminators) {
  TempFolder folder;
  const fs::path path = folder.join("lines");
  auto checksum = [&](std::string_view content) {
    replace_file(path, content);
    // checksum_file_lines gives nullopt when the file cannot be read as text, as the last checks
    // show.
    return detail::checksum_file_lines(path);
  };
  // 0xCBF43926: the check value of CRC-32/ISO-HDLC for "123456789".
  EXPECT_EQ(checksum("123456789"), 0xCBF43926u);
  // Line feeds and CRLF pairs are left out of the sum, so these texts give the same value as the
  // bare digits.
  EXPECT_EQ(checksum("1234\n56789\n"), 0xCBF43926u);
  EXPECT_EQ(checksum("12\r\n34\n56789\r\n"), 0xCBF43926u);
  // No line content gives a sum of 0.
  EXPECT_EQ(checksum(""), 0u);
  EXPECT_EQ(checksum("\n\r\n\n"), 0u);
  EXPECT_NE(checksum("123456789\r"), 0xCBF43926u);
  EXPECT_NE(checksum("1234\r56789"), 0xCBF43926u);
  // A line break between multi-byte characters is dropped just like one between ASCII characters.
  EXPECT_EQ(checksum("caf\xc3\xa9\n\xf0\x9f\x98\x80"), checksum("caf\xc3\xa9\xf0\x9f\x98\x80"));
  // A file ending inside a UTF-8 sequence has no checksum.
  EXPECT_EQ(checksum("ok\n\xc3"), std::nullopt);
  EXPECT_EQ(detail::checksum_file_lines(folder.join("missing")), std::nullopt);
  // Neither a folder nor a FIFO is read, and the FIFO does not block.
  EXPECT_EQ(detail::checksum_file_lines(folder.path()), std::nullopt);
  const fs::path fifo = folder.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(detail::checksum_file_lines(fifo), std::nullopt);

  // Longer than the 8192-byte read buffer, with a line across its boundary.
  std::string long_text(8190, 'x');
  long_text += "yy\nzz";
  // The 8190 x's and "yy" fill the first 8192 bytes, so the line feed is the first byte of the
  // second read.
  EXPECT_EQ(checksum(long_text), checksum(std::string(8190, 'x') + "yyzz"));
}

// ---- router ----

TEST(WatchEventRouter, BroadcastCallsLiveSubscribersOnACallbackThread) {
  WatchEventRouter router;
  // With no subscribers, the returned future is already resolved.
  EXPECT_TRUE(std::move(router.broadcast()).wait().has_value());  // nobody to call

  std::vector<std::string> calls;
  auto record = [&](std::string name) {
    // Each callback records the thread it ran on, to show that callbacks run on the router's
    // "watch-callbacks" thread.
    return WatchCallback([&calls, name] { calls.push_back(name + "@" + std::string(current_thread_name())); });
  };
  WatchHandle a = router.subscribe(record("a"));
  std::optional<WatchHandle> b = router.subscribe(record("b"));
  WatchHandle c = router.subscribe(record("c"));
  b.reset();  // dropped before the change: never called
  // A dropped handle keeps its entry until a broadcast prunes it.
  EXPECT_EQ(router.num_entries_for_test(), 3u);

  ASSERT_TRUE(std::move(router.broadcast()).wait().has_value());
  // b's place went to the last entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"a@watch-callbacks", "c@watch-callbacks"}));
  // The broadcast removed b's dead entry.
  EXPECT_EQ(router.num_entries_for_test(), 2u);
}

TEST(WatchEventRouter, PanickingCallbackStopsTheBroadcast) {
  WatchEventRouter router;
  std::atomic<int> later_calls = 0;
  const WatchHandle failing = router.subscribe(WatchCallback([] { panic("callback failed"); }));
  const WatchHandle later = router.subscribe(WatchCallback([&] { ++later_calls; }));
  auto result = std::move(router.broadcast()).wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), EngineError::Kind::SystemError);
  // The panic ends the callback thread before the remaining callbacks and before the sender
  // reports success, so the future carries the router's panic text.
  EXPECT_EQ(result.error().to_string(), "System error.'One of the callback panicked.'");
  EXPECT_EQ(later_calls.load(), 0);
}

TEST(WatchEventRouter, CallbackMaySubscribeAndDropHandles) {
  WatchEventRouter router;
  std::optional<WatchHandle> added;
  std::optional<WatchHandle> self;
  self = router.subscribe(WatchCallback([&] {
    // Broadcast calls copies of the callbacks after releasing the list's lock, so a callback can
    // subscribe and drop handles without blocking.
    added = router.subscribe(WatchCallback([] {}));
    self.reset();
  }));
  ASSERT_TRUE(std::move(router.broadcast()).wait().has_value());
  ASSERT_TRUE(added.has_value());
  ASSERT_TRUE(std::move(router.broadcast()).wait().has_value());
  // The second broadcast pruned self's dead entry, and only the added callback's entry remains.
  EXPECT_EQ(router.num_entries_for_test(), 1u);
}

}  // namespace
}  // namespace quorlin
