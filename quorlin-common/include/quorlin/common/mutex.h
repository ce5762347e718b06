// Mutex<T>, RwLock<T> and Condvar: locks that own the value they guard and
// remember a holder that failed.
//
// A guard that is destroyed while an exception unwinds through its critical
// section (a quorlin::Panic, or a third-party exception not yet converted to a
// value) marks its lock poisoned: the guarded value may be half-updated.
// Every later lock() then returns a PoisonError that still holds the guard:
//   - the engine reports it as EngineError::lock_poisoned() (lock_or_error),
//     or stops the thread with its own text where poisoning is a broken
//     invariant (lock_or_panic);
//   - the application reports the error's display text,
//     "poisoned lock: another task failed inside" (PoisonError::to_string);
//   - code that knows the value is still sound takes the guard anyway
//     (PoisonError::into_inner, lock_ignoring_poison) and may clear_poison.
// Read guards of an RwLock never poison (they cannot change the value).
//
// Used by every engine and application structure shared between threads.
// Thread-safe. A guard belongs to the thread that took it, is move-only, and
// must not outlive its lock; neither locks nor guards can be copied, and
// locks cannot be moved.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/common/panic.h"

namespace quorlin {

template <class T>
class Mutex;
template <class T>
class RwLock;
class Condvar;

// A lock found poisoned. Holds the guard, so the caller still owns the lock
// until this error is destroyed.
template <class Guard>
class PoisonError {
 public:
  // The display text; the application shows it as a command's failure text.
  static constexpr std::string_view kText = "poisoned lock: another task failed inside";

  explicit PoisonError(Guard guard) : guard_(std::move(guard)) {}

  // Takes the guard despite the poisoning.
  Guard into_inner() && { return std::move(guard_); }
  Guard& get_ref() { return guard_; }

  std::string to_string() const { return std::string(kText); }
  EngineError to_engine_error() const { return EngineError::lock_poisoned(); }

 private:
  Guard guard_;
};

// A guard, or the PoisonError that still holds it.
template <class Guard>
using LockResult = std::expected<Guard, PoisonError<Guard>>;

namespace detail {

// Set by a guard released during unwinding. Written and read under the lock
// for the decision that matters (lock() reports it); is_poisoned() outside
// the lock is advisory, so relaxed order is enough.
class PoisonFlag {
 public:
  bool get() const { return poisoned_.load(std::memory_order_relaxed); }
  void set() { poisoned_.store(true, std::memory_order_relaxed); }
  void clear() { poisoned_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> poisoned_{false};
};

// Tells whether an exception began unwinding after the guard was taken: a
// guard taken in a destructor that itself runs during unwinding must not
// poison when it is released normally.
class UnwindDetector {
 public:
  bool unwinding() const { return std::uncaught_exceptions() > exceptions_at_lock_; }

 private:
  int exceptions_at_lock_ = std::uncaught_exceptions();
};

template <class Guard>
LockResult<Guard> check_poison(const PoisonFlag& flag, Guard guard) {
  if (flag.get()) return std::unexpected(PoisonError<Guard>(std::move(guard)));
  return guard;
}

template <class Guard>
Result<Guard> poison_to_engine_error(LockResult<Guard> result) {
  if (result) return std::move(*result);
  return std::unexpected(EngineError::lock_poisoned());  // releases the lock first
}

template <class Guard>
Guard poison_to_panic(LockResult<Guard> result, std::string_view message) {
  if (result) return std::move(*result);
  { PoisonError<Guard> released = std::move(result).error(); }  // unlock before stopping the thread
  panic(std::string(message));
}

}  // namespace detail

// Exclusive access to the value of a Mutex<T>. Releasing it during unwinding
// poisons the mutex.
template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&&) noexcept = default;
  MutexGuard& operator=(MutexGuard&&) = delete;
  ~MutexGuard() {
    if (lock_.owns_lock() && unwind_.unwinding()) mutex_->poison_.set();
  }

  T& operator*() const { return mutex_->value_; }
  T* operator->() const { return &mutex_->value_; }
  T& get() const { return mutex_->value_; }

 private:
  friend class Mutex<T>;
  friend class Condvar;
  MutexGuard(Mutex<T>& mutex, std::unique_lock<std::mutex> lock) : mutex_(&mutex), lock_(std::move(lock)) {}

  Mutex<T>* mutex_;
  std::unique_lock<std::mutex> lock_;
  detail::UnwindDetector unwind_;
};

template <class T>
class Mutex {
 public:
  Mutex() requires std::default_initializable<T> : value_() {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the lock is free. Poisoned: the error, holding the guard.
  [[nodiscard]] LockResult<MutexGuard<T>> lock() {
    return detail::check_poison(poison_, MutexGuard<T>(*this, std::unique_lock(mutex_)));
  }
  // Does not block: nullopt when another thread holds the lock.
  [[nodiscard]] std::optional<LockResult<MutexGuard<T>>> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return detail::check_poison(poison_, MutexGuard<T>(*this, std::move(lock)));
  }
  // The guard whether or not the mutex is poisoned.
  [[nodiscard]] MutexGuard<T> lock_ignoring_poison() { return MutexGuard<T>(*this, std::unique_lock(mutex_)); }
  // Poisoned: EngineError::lock_poisoned() (the lock is released).
  [[nodiscard]] Result<MutexGuard<T>> lock_or_error() { return detail::poison_to_engine_error(lock()); }
  // Poisoned: stops the thread with a Panic carrying `message`.
  [[nodiscard]] MutexGuard<T> lock_or_panic(std::string_view message) {
    return detail::poison_to_panic(lock(), message);
  }

  bool is_poisoned() const { return poison_.get(); }
  // For a holder that has repaired the value.
  void clear_poison() { poison_.clear(); }

 private:
  friend class MutexGuard<T>;
  std::mutex mutex_;
  detail::PoisonFlag poison_;
  T value_;  // guarded by mutex_
};

// Waits for a change of the value of a Mutex<T>. Wake-ups may be spurious:
// wait with a predicate.
class Condvar {
 public:
  // Releases the guard's lock while waiting; holds it again on return. The
  // caller checks poisoning through its mutex if it cares (a thread may have
  // failed while holding the lock during the wait).
  template <class T>
  void wait(MutexGuard<T>& guard) {
    cv_.wait(guard.lock_);
  }
  // Waits until `pred(value)` holds.
  template <class T, class Pred>
  void wait(MutexGuard<T>& guard, Pred pred) {
    cv_.wait(guard.lock_, [&] { return pred(*guard); });
  }
  // Waits at most `timeout`; returns the last value of `pred(value)`.
  template <class T, class Rep, class Period, class Pred>
  bool wait_for(MutexGuard<T>& guard, std::chrono::duration<Rep, Period> timeout, Pred pred) {
    return cv_.wait_for(guard.lock_, timeout, [&] { return pred(*guard); });
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// Shared read access to the value of an RwLock<T>. Never poisons.
template <class T>
class RwLockReadGuard {
 public:
  RwLockReadGuard(RwLockReadGuard&&) noexcept = default;
  RwLockReadGuard& operator=(RwLockReadGuard&&) = delete;

  const T& operator*() const { return lock_->value_; }
  const T* operator->() const { return &lock_->value_; }
  const T& get() const { return lock_->value_; }

 private:
  friend class RwLock<T>;
  RwLockReadGuard(const RwLock<T>& lock, std::shared_lock<std::shared_mutex> held)
      : lock_(&lock), held_(std::move(held)) {}

  const RwLock<T>* lock_;
  std::shared_lock<std::shared_mutex> held_;
};

// Exclusive access to the value of an RwLock<T>. Releasing it during
// unwinding poisons the lock.
template <class T>
class RwLockWriteGuard {
 public:
  RwLockWriteGuard(RwLockWriteGuard&&) noexcept = default;
  RwLockWriteGuard& operator=(RwLockWriteGuard&&) = delete;
  ~RwLockWriteGuard() {
    if (held_.owns_lock() && unwind_.unwinding()) lock_->poison_.set();
  }

  T& operator*() const { return lock_->value_; }
  T* operator->() const { return &lock_->value_; }
  T& get() const { return lock_->value_; }

 private:
  friend class RwLock<T>;
  RwLockWriteGuard(RwLock<T>& lock, std::unique_lock<std::shared_mutex> held) : lock_(&lock), held_(std::move(held)) {}

  RwLock<T>* lock_;
  std::unique_lock<std::shared_mutex> held_;
  detail::UnwindDetector unwind_;
};

template <class T>
class RwLock {
 public:
  using ReadGuard = RwLockReadGuard<T>;
  using WriteGuard = RwLockWriteGuard<T>;

  RwLock() requires std::default_initializable<T> : value_() {}
  explicit RwLock(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit RwLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Same contracts as Mutex: blocking, poisoned -> error holding the guard.
  [[nodiscard]] LockResult<ReadGuard> read() const {
    return detail::check_poison(poison_, ReadGuard(*this, std::shared_lock(mutex_)));
  }
  [[nodiscard]] LockResult<WriteGuard> write() {
    return detail::check_poison(poison_, WriteGuard(*this, std::unique_lock(mutex_)));
  }
  [[nodiscard]] std::optional<LockResult<ReadGuard>> try_read() const {
    std::shared_lock held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return detail::check_poison(poison_, ReadGuard(*this, std::move(held)));
  }
  [[nodiscard]] std::optional<LockResult<WriteGuard>> try_write() {
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return detail::check_poison(poison_, WriteGuard(*this, std::move(held)));
  }
  [[nodiscard]] ReadGuard read_ignoring_poison() const { return ReadGuard(*this, std::shared_lock(mutex_)); }
  [[nodiscard]] WriteGuard write_ignoring_poison() { return WriteGuard(*this, std::unique_lock(mutex_)); }
  [[nodiscard]] Result<ReadGuard> read_or_error() const { return detail::poison_to_engine_error(read()); }
  [[nodiscard]] Result<WriteGuard> write_or_error() { return detail::poison_to_engine_error(write()); }
  [[nodiscard]] ReadGuard read_or_panic(std::string_view message) const {
    return detail::poison_to_panic(read(), message);
  }
  [[nodiscard]] WriteGuard write_or_panic(std::string_view message) {
    return detail::poison_to_panic(write(), message);
  }

  bool is_poisoned() const { return poison_.get(); }
  void clear_poison() { poison_.clear(); }

 private:
  friend class RwLockReadGuard<T>;
  friend class RwLockWriteGuard<T>;
  mutable std::shared_mutex mutex_;
  detail::PoisonFlag poison_;
  T value_;  // guarded by mutex_
};

}  // namespace quorlin
