// A one-shot channel: oneshot<T>() returns a OneshotSender<T> that sends at
// most one value and a OneshotReceiver<T> that waits for it. Destroying the
// sender without sending tells the receiver "sender dropped", so a waiter
// never hangs on work that died (a thread stopped by a Panic drops its
// sender while unwinding).
//
// Used by FutureResult (the segment updater's tasks, the watcher's callback
// broadcasts) and anywhere one thread hands one result to another.
// Thread-safe between the two ends; each end is move-only and used by one
// thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin {

enum class OneshotRecvError : uint8_t {
  Empty,          // try_recv: nothing sent yet; recv_for: timed out
  SenderDropped,  // the sender is gone without sending, or the value was taken already
};

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;  // a leaf lock
  std::condition_variable cv;
  std::optional<T> value;      // guarded by mutex
  bool sender_gone = false;    // guarded by mutex; also set by send
  bool receiver_gone = false;  // guarded by mutex
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      OneshotSender released(std::move(*this));
      state_ = std::move(other.state_);
    }
    return *this;
  }
  // Not sent: the receiver learns "sender dropped".
  ~OneshotSender() { release(std::nullopt); }

  // Hands `value` to the receiver and gives up the sender. Error: the
  // receiver is gone; the value comes back. Precondition: not sent before
  // and not moved-from (a Panic otherwise).
  [[nodiscard]] std::expected<void, T> send(T value) {
    QUORLIN_ASSERT_MSG(state_ != nullptr, "one-shot sender used twice");
    bool receiver_gone;
    {
      std::lock_guard lock(state_->mutex);
      receiver_gone = state_->receiver_gone;
      state_->sender_gone = receiver_gone;
    }
    if (receiver_gone) {
      state_.reset();  // outside the lock: this may free the state and its mutex
      // Built in place: a std::unexpected temporary holding a Result makes
      // g++ 12 lose track of which member of that Result is alive.
      return std::expected<void, T>(std::unexpect, std::move(value));
    }
    release(std::move(value));
    return {};
  }
  // True when the receiver is gone (a result would be wasted).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  void release(std::optional<T> value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (value) state_->value = std::move(value);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      OneshotReceiver released(std::move(*this));
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() {
    if (!state_) return;
    std::optional<T> unreceived;  // destroyed outside the lock
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    unreceived = std::move(state_->value);
    state_->value.reset();
  }

  // Blocks until the value arrives (the value) or the sender is gone
  // without sending (SenderDropped). Precondition (all operations): not
  // moved-from.
  [[nodiscard]] std::expected<T, OneshotRecvError> recv() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.cv.wait(lock, [&] { return s.value.has_value() || s.sender_gone; });
    return take(s);
  }
  // Like recv, waiting at most `timeout`; Empty when it runs out.
  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, OneshotRecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.cv.wait_for(lock, timeout, [&] { return s.value.has_value() || s.sender_gone; }))
      return std::unexpected(OneshotRecvError::Empty);
    return take(s);
  }
  // Does not block: Empty while nothing is sent and the sender lives.
  [[nodiscard]] std::expected<T, OneshotRecvError> try_recv() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.value && !s.sender_gone) return std::unexpected(OneshotRecvError::Empty);
    return take(s);
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  detail::OneshotState<T>& state() const {
    QUORLIN_ASSERT_MSG(state_ != nullptr, "use of a moved-from one-shot receiver");
    return *state_;
  }
  // With the lock held and the value present or the sender gone.
  static std::expected<T, OneshotRecvError> take(detail::OneshotState<T>& s) {
    if (!s.value) return std::unexpected(OneshotRecvError::SenderDropped);
    T value = std::move(*s.value);
    s.value.reset();
    return value;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace quorlin
