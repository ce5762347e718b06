/*
 * Tests the poisoning Mutex, RwLock and Condvar. An exception of any kind escaping while a mutex
 * or write guard is held marks the lock poisoned, and later lock calls then return an error that
 * still carries the guarded value. Depending on the call, poison shows up as a lock error, an
 * EngineError or a Panic; the ignoring_poison calls bypass it and clear_poison removes it. Other
 * tests check that normal releases leave no poison, even during unrelated unwinding, and that
 * locks really exclude other threads.
 */
#include "quorlin/common/mutex.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

// Two fields meant to change together, so an update stopped halfway shows as a mismatch.
struct Account {
  int balance = 0;
  int updates = 0;
};

// Throws from inside a critical section after a half-done update.
struct ThrowCase {
  const char* name;
  std::function<void()> raise;
};

// Covers a Panic from a failed assertion, a standard exception, and a thrown value that is not an
// exception class.
const ThrowCase kThrowCases[] = {
    {"panic", [] { QUORLIN_ASSERT(1 + 1 == 3); }},
    {"std exception", [] { throw std::runtime_error("extractor failed"); }},
    {"foreign", [] { throw 7; }},
};

// The guard is destroyed while the exception unwinds, which is what poisons the lock; catch (...)
// swallows the exception so the caller can inspect the lock afterwards.
void fail_inside(Mutex<Account>& account, const ThrowCase& c) {
  try {
    auto guard = account.lock();
    (*guard)->balance += 100;  // the matching update of `updates` never happens
    c.raise();
    (*guard)->updates += 1;
  } catch (...) {
  }
}

TEST(Mutex, ExceptionInsideCriticalSectionPoisons) {
  for (const auto& c : kThrowCases) {
    SCOPED_TRACE(c.name);
    Mutex<Account> account;
    fail_inside(account, c);
    EXPECT_TRUE(account.is_poisoned());

    auto locked = account.lock();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().to_string(), "poisoned lock: another task failed inside");
    EXPECT_EQ(locked.error().to_engine_error().kind(), EngineError::Kind::LockPoisoned);
    // The half-updated value is still reachable for code that can repair it.
    MutexGuard<Account> guard = std::move(locked).error().into_inner();
    EXPECT_EQ(guard->balance, 100);
    EXPECT_EQ(guard->updates, 0);
  }
}

// The same poison reached three ways: lock_or_error returns an error, lock_or_panic throws the
// caller's message, and lock_ignoring_poison returns the guard.
TEST(Mutex, PoisonedLockReportsEveryWay) {
  Mutex<Account> account;
  fail_inside(account, kThrowCases[0]);

  auto as_error = account.lock_or_error();
  ASSERT_FALSE(as_error.has_value());
  EXPECT_EQ(as_error.error().to_string(), "A thread holding the locked panicked and poisoned the lock");

  try {
    (void)account.lock_or_panic("Managed file lock poisoned");
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "Managed file lock poisoned");
  }
  // Neither report kept the lock: ignoring the poison still gets it.
  EXPECT_EQ(account.lock_ignoring_poison()->balance, 100);

  // After clear_poison a plain lock succeeds again.
  account.clear_poison();
  EXPECT_FALSE(account.is_poisoned());
  EXPECT_TRUE(account.lock().has_value());
}

// A panic on a worker thread that holds the guard poisons the lock, and join reports that panic's
// message.
TEST(Mutex, PanicOnAnotherThreadPoisons) {
  Mutex<std::vector<int>> list;
  auto worker = spawn_thread("poisoner", kDefaultStackSize, [&list] {
    auto guard = list.lock_or_panic("unexpected poison");
    guard->push_back(1);
    panic("worker failed while editing");
  });
  ASSERT_TRUE(worker.has_value());
  auto joined = worker->join();
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message(), "worker failed while editing");
  EXPECT_TRUE(list.is_poisoned());
  EXPECT_FALSE(list.lock().has_value());
}

// A lock taken and released normally inside a destructor that runs during
// unwinding belongs to a finished critical section: no poison.
struct LocksWhileUnwinding {
  Mutex<int>& counter;
  // Runs while the test's exception unwinds, but its guard is released at the end of this
  // statement and not by the unwinding, so the lock stays clean.
  ~LocksWhileUnwinding() { *counter.lock_ignoring_poison() += 1; }
};

TEST(Mutex, NormalReleaseDoesNotPoison) {
  Mutex<int> counter(0);
  { *counter.lock().value() += 1; }
  EXPECT_FALSE(counter.is_poisoned());

  try {
    LocksWhileUnwinding cleanup{counter};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(counter.is_poisoned());
  EXPECT_EQ(*counter.lock().value(), 2);

  // A guard moved out of its scope is released once, normally.
  auto moved = [&] { return counter.lock(); }();
  ASSERT_TRUE(moved.has_value());
  MutexGuard<int> guard = std::move(*moved);
  *guard += 1;
}

TEST(Mutex, TryLockAndExclusion) {
  Mutex<int> counter(0);
  {
    auto held = counter.lock();
    // While this thread holds the lock, try_lock from another thread must fail instead of
    // blocking.
    auto other = spawn_thread("try-lock", kDefaultStackSize, [&counter] { return counter.try_lock().has_value(); });
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->join(), false);
  }

  std::vector<JoinHandle<void>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(*spawn_thread("adder", kDefaultStackSize, [&counter] {
      // 4 threads times 500 increments gives 2000; any lost update would leave the count lower.
      for (int i = 0; i < 500; ++i) *counter.lock().value() += 1;
    }));
  }
  for (auto& t : threads) ASSERT_TRUE(t.join().has_value());
  EXPECT_EQ(*counter.lock().value(), 2000);
}

TEST(Condvar, WaitsUntilPredicateHolds) {
  Mutex<int> stage(0);
  Condvar changed;
  auto producer = spawn_thread("producer", kDefaultStackSize, [&] {
    for (int i = 1; i <= 3; ++i) {
      *stage.lock().value() = i;
      changed.notify_all();
    }
  });
  ASSERT_TRUE(producer.has_value());
  auto guard = stage.lock().value();
  // wait gives up the lock while blocked, so the producer can store each stage, and it returns
  // only once the predicate holds with the lock held again.
  changed.wait(guard, [](int& s) { return s == 3; });
  EXPECT_EQ(*guard, 3);
  // wait_for returns false when the predicate still fails after the timeout.
  EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(1), [](int& s) { return s == 4; }));
  { MutexGuard<int> released = std::move(guard); }
  ASSERT_TRUE(producer->join().has_value());
}

// A read guard dropped by an exception does not poison; a write guard does, after which both read
// and write report the poison.
TEST(RwLock, OnlyWriteGuardsPoison) {
  RwLock<int> value(5);
  try {
    auto reader = value.read();
    throw std::runtime_error("while reading");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());

  try {
    auto writer = value.write();
    **writer = 6;
    panic("while writing");
  } catch (const Panic&) {
  }
  EXPECT_TRUE(value.is_poisoned());

  EXPECT_FALSE(value.read().has_value());
  EXPECT_FALSE(value.write().has_value());
  EXPECT_EQ(value.read_or_error().error().kind(), EngineError::Kind::LockPoisoned);
  EXPECT_EQ(value.write_or_error().error().kind(), EngineError::Kind::LockPoisoned);
  EXPECT_THROW((void)value.write_or_panic("This lock should never be poisoned"), Panic);
  // The read error carries a read guard that still sees the 6 written before the panic.
  EXPECT_EQ(*std::move(value.read().error()).into_inner(), 6);
  EXPECT_EQ(*value.read_ignoring_poison(), 6);
  *value.write_ignoring_poison() = 7;
  value.clear_poison();
  EXPECT_EQ(*value.read().value(), 7);
}

TEST(RwLock, ReadersShareWritersExclude) {
  RwLock<int> value(1);
  // Runs on a separate thread and reports whether a read and then a write can be taken without
  // blocking.
  auto probe = [&value] {
    auto result = spawn_thread("probe", kDefaultStackSize, [&value] {
      const bool can_read = value.try_read().has_value();  // released before try_write
      return std::pair(can_read, value.try_write().has_value());
    });
    return result.value().join().value();
  };
  {
    auto reader = value.read();
    // A held reader lets other reads in but not a write.
    EXPECT_EQ(probe(), std::pair(true, false));
  }
  {
    auto writer = value.write();
    // A held writer keeps out both reads and writes.
    EXPECT_EQ(probe(), std::pair(false, false));
  }
  EXPECT_EQ(probe(), std::pair(true, true));
}

}  // namespace
}  // namespace quorlin
