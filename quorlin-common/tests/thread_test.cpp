/*
 * Tests spawn_thread and its JoinHandle. join returns the function's result, or an error
 * describing the Panic or exception that stopped the thread. The tests also check that the OS name
 * is cut to 15 bytes without splitting a character while current_thread_name keeps the full name,
 * that the requested stack size is applied and raised to the system minimum, and that a failed
 * start returns an OS error. The last test shows that dropping or detaching a handle leaves the
 * thread running.
 */
#include "quorlin/common/thread.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quorlin/common/oneshot.h"

namespace quorlin {
namespace {

TEST(Thread, JoinReturnsTheResult) {
  auto handle = spawn_thread("answer", kDefaultStackSize, [] { return 42; });
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->name(), "answer");
  EXPECT_TRUE(handle->joinable());
  EXPECT_EQ(handle->join(), 42);
  // A handle can be joined only once; after join it is no longer joinable.
  EXPECT_FALSE(handle->joinable());

  // A move-only result is passed out through join.
  auto owned = spawn_thread("owned", kDefaultStackSize, [] { return std::make_unique<int>(7); });
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(*owned->join().value(), 7);
}

struct StopCase {
  const char* name;
  void (*body)();
  const char* message;
  bool is_panic;
};

TEST(Thread, JoinReturnsWhatStoppedTheThread) {
  // Panics, including failed assertions, report is_panic true; a standard exception gives its
  // what() text, and any other thrown value gives "unknown exception". debug() is the same fixed
  // text for every case, and exception() holds the caught object.
  const StopCase cases[] = {
      {"assertion", [] { QUORLIN_ASSERT(sizeof(int) == 1); }, "assertion failed: sizeof(int) == 1", true},
      {"panic", [] { panic("Failed to lookup Doc #7."); }, "Failed to lookup Doc #7.", true},
      {"std exception", [] { throw std::length_error("too long"); }, "too long", false},
      {"foreign", [] { throw 3.5; }, "unknown exception", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle = spawn_thread("stopper", kDefaultStackSize, c.body);
    ASSERT_TRUE(handle.has_value());
    auto joined = handle->join();
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().message(), c.message);
    EXPECT_EQ(joined.error().is_panic(), c.is_panic);
    EXPECT_EQ(joined.error().debug(), "Any { .. }");
    EXPECT_TRUE(joined.error().exception() != nullptr);
  }
}

struct NameCase {
  const char* name;
  std::string full;
  std::string os;
};

TEST(Thread, OsNameIsCutTo15Bytes) {
  // A 32-byte name is cut to 15 bytes, 15 bytes stay whole, and 16 lose the last byte. With
  // two-byte characters the name stops at 14 bytes so no character is split, and an embedded nul
  // ends the OS name after 3 bytes.
  const NameCase cases[] = {
      {"long", "thread-quorlin-meta-file-watcher", "thread-quorlin-"},
      {"short", "watch-callbacks", "watch-callbacks"},
      {"sixteen", "thrd-quorlin-ind", "thrd-quorlin-in"},
      {"empty", "", ""},
      {"two-byte chars", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"embedded nul", std::string("abc\0defghijklmnopq", 18), "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::os_thread_name(c.full), c.os);
    auto handle = spawn_thread(c.full, kDefaultStackSize, [] {
      // 16 bytes hold the 15-byte OS name plus its terminator.
      char os_name[16] = {};
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
      return std::pair(std::string(os_name), std::string(current_thread_name()));
    });
    ASSERT_TRUE(handle.has_value());
    // The OS sees the cut name, while current_thread_name returns the full one.
    EXPECT_EQ(handle->join(), std::pair(c.os, c.full));
  }
}

TEST(Thread, CurrentThreadNameOfOtherThreads) {
  EXPECT_EQ(current_thread_name(), "main");  // the test runner's thread
}

// Reads the calling thread's actual stack size from its pthread attributes; pthread_getattr_np is
// a glibc extension.
std::size_t own_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Thread, StackSizeIsApplied) {
  // 16 << 20 is 16,777,216 bytes.
  constexpr std::size_t k16MiB = 16 << 20;
  auto big = spawn_thread("tarnwick-index", k16MiB, own_stack_size);
  ASSERT_TRUE(big.has_value());
  // GE and not EQ, because the system may round the size up.
  EXPECT_GE(big->join().value(), k16MiB);

  // Below the system minimum: rounded up, and the thread runs.
  auto tiny = spawn_thread("tiny", 1, [] { return own_stack_size() >= static_cast<std::size_t>(PTHREAD_STACK_MIN); });
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->join(), true);
}

TEST(Thread, FailedStartIsAnErrorAndReleasesTheFunction) {
  auto captured = std::make_shared<int>(0);
  // No system can map a stack of half the address space.
  auto handle = spawn_thread("huge", SIZE_MAX / 2, [captured] { return *captured; });
  ASSERT_FALSE(handle.has_value());
  // The error carries the OS error code from the failed start.
  EXPECT_TRUE(handle.error().raw_os_error().has_value());
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(Thread, CapturesAreReleasedBeforeJoinReturns) {
  auto captured = std::make_shared<int>(5);
  auto handle = spawn_thread("capture", kDefaultStackSize, [captured] { return *captured; });
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(handle->join(), 5);
  // A count of 1 right after join shows the thread's copy of the function was destroyed before
  // join returned.
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(Thread, DetachedThreadsRunOn) {
  auto [started_tx, started_rx] = oneshot<int>();
  auto [go_tx, go_rx] = oneshot<int>();
  auto [done_tx, done_rx] = oneshot<std::string>();
  {
    // started proves the thread is running before the handle is dropped; go holds it until after
    // the drop, so the name received on done shows it kept running once detached.
    auto handle = spawn_thread("thread-quorlin-meta-file-watcher", kDefaultStackSize,
                               [started = std::move(started_tx), go = std::move(go_rx),
                                done = std::move(done_tx)]() mutable {
                                 (void)started.send(1);
                                 (void)go.recv();
                                 (void)done.send(std::string(current_thread_name()));
                               });
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(started_rx.recv(), 1);
    EXPECT_FALSE(handle->is_finished());
    // The handle is dropped here without a join: the thread is detached.
  }
  ASSERT_TRUE(go_tx.send(1).has_value());
  EXPECT_EQ(done_rx.recv(), "thread-quorlin-meta-file-watcher");

  auto explicit_detach = spawn_thread("detached", kDefaultStackSize, [] {});
  ASSERT_TRUE(explicit_detach.has_value());
  explicit_detach->detach();
  EXPECT_FALSE(explicit_detach->joinable());
  // join after detach is a misuse and panics.
  EXPECT_THROW((void)explicit_detach->join(), Panic);
}

}  // namespace
}  // namespace quorlin
