// A bounded multi-producer, multi-consumer channel: channel<T>(capacity)
// returns a Sender<T> and a Receiver<T>; both are copied to add more
// producers or consumers.
//
// The channel disconnects when one side is entirely gone:
//   - all receivers gone: send fails at once and hands the message back;
//     messages still queued are destroyed (nobody can receive them);
//   - all senders gone: receivers take what is queued, then recv returns
//     nullopt. The index writer ends its workers this way, by dropping every
//     sender.
// Capacity 0 (a rendezvous) is not supported: it is a Panic.
//
// Used by the index writer and its workers (the operation channel), the
// store writer and its compressor thread, and the warming pool.
// Thread-safe: any number of threads may send and receive at once; each
// Sender or Receiver object is used by one thread at a time. Messages are
// received in the order they were queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin {

// send failed because every receiver is gone; the message comes back.
template <class T>
struct SendError {
  T value;
};

// try_send failed; the message comes back.
template <class T>
struct TrySendError {
  enum class Kind : uint8_t { Full, Disconnected };
  Kind kind;
  T value;
};

enum class TryRecvError : uint8_t { Empty, Disconnected };
enum class RecvTimeoutError : uint8_t { Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::size_t len() {
    std::lock_guard lock(mutex);
    return queue.size();
  }
  // True when the other side (senders for a receiver, and so on) is gone.
  bool side_gone(bool senders_side) {
    std::lock_guard lock(mutex);
    return (senders_side ? senders : receivers) == 0;
  }
  void add_end(bool sender) {
    std::lock_guard lock(mutex);
    ++(sender ? senders : receivers);
  }
  // The last sender's release wakes every waiting receiver. The last
  // receiver's release destroys the queued messages (outside the lock) and
  // wakes every waiting sender, whose send then fails.
  void release_end(bool sender) {
    std::deque<T> unreceivable;
    std::unique_lock lock(mutex);
    const bool last = --(sender ? senders : receivers) == 0;
    if (last && !sender) unreceivable.swap(queue);
    const bool wake = last && (sender ? waiting_receivers : waiting_senders) > 0;
    lock.unlock();
    if (wake) (sender ? not_empty : not_full).notify_all();
  }

  // Lock order: mutex is a leaf; no other lock is taken while it is held,
  // and messages are never destroyed under it.
  std::mutex mutex;
  std::condition_variable not_empty;  // receivers wait here
  std::condition_variable not_full;   // senders wait here
  const std::size_t capacity;
  std::deque<T> queue;                 // guarded by mutex
  std::size_t senders = 1;             // guarded by mutex
  std::size_t receivers = 1;           // guarded by mutex
  std::size_t waiting_senders = 0;     // guarded by mutex; avoids a futile notify
  std::size_t waiting_receivers = 0;   // guarded by mutex
};

// One counted end of a channel: a copy is one more end, destruction
// releases one, and a moved-from end holds none.
template <class T, bool kSender>
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelEnd(const ChannelEnd& other) : state_(other.state_) {
    if (state_) state_->add_end(kSender);
  }
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelEnd() {
    if (state_) state_->release_end(kSender);
  }

  ChannelState<T>& operator*() const {
    QUORLIN_ASSERT_MSG(state_ != nullptr, "use of a moved-from channel end");
    return *state_;
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

// A sending end. A copy is another sending end of the same channel; moving
// leaves an empty Sender that may only be destroyed or assigned to.
template <class T>
class Sender {
 public:
  // Queues `value`, blocking while the channel is full. Error: every
  // receiver is gone (also while blocked); the value comes back.
  // Precondition (all operations): not a moved-from Sender.
  [[nodiscard]] std::expected<void, SendError<T>> send(T value) {
    auto& s = *end_;
    std::unique_lock lock(s.mutex);
    while (true) {
      if (s.receivers == 0) return std::unexpected(SendError<T>{std::move(value)});
      if (s.queue.size() < s.capacity) break;
      ++s.waiting_senders;
      s.not_full.wait(lock);
      --s.waiting_senders;
    }
    push_and_wake(s, lock, std::move(value));
    return {};
  }
  // Queues `value` without blocking. Error: Full or Disconnected, with the value.
  [[nodiscard]] std::expected<void, TrySendError<T>> try_send(T value) {
    auto& s = *end_;
    std::unique_lock lock(s.mutex);
    if (s.receivers == 0)
      return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::Disconnected, std::move(value)});
    if (s.queue.size() >= s.capacity)
      return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)});
    push_and_wake(s, lock, std::move(value));
    return {};
  }

  // Messages queued now (may change at once).
  std::size_t len() const { return (*end_).len(); }
  std::size_t capacity() const { return (*end_).capacity; }
  // True when every receiver is gone.
  bool is_disconnected() const { return (*end_).side_gone(false); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : end_(std::move(state)) {}

  static void push_and_wake(detail::ChannelState<T>& s, std::unique_lock<std::mutex>& lock, T value) {
    s.queue.push_back(std::move(value));
    const bool wake = s.waiting_receivers > 0;
    lock.unlock();
    if (wake) s.not_empty.notify_one();
  }

  detail::ChannelEnd<T, true> end_;
};

// A receiving end. A copy is another receiving end of the same channel;
// moving leaves an empty Receiver that may only be destroyed or assigned to.
template <class T>
class Receiver {
 public:
  // The oldest message, blocking while the channel is empty; nullopt once
  // it is empty and every sender is gone.
  // Precondition (all operations): not a moved-from Receiver.
  [[nodiscard]] std::optional<T> recv() {
    auto& s = *end_;
    std::unique_lock lock(s.mutex);
    while (s.queue.empty()) {
      if (s.senders == 0) return std::nullopt;
      ++s.waiting_receivers;
      s.not_empty.wait(lock);
      --s.waiting_receivers;
    }
    return take_and_wake(s, lock);
  }
  // Like recv, waiting at most `timeout`.
  template <class Rep, class Period>
  [[nodiscard]] std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto& s = *end_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(s.mutex);
    while (s.queue.empty()) {
      if (s.senders == 0) return std::unexpected(RecvTimeoutError::Disconnected);
      ++s.waiting_receivers;
      const auto status = s.not_empty.wait_until(lock, deadline);
      --s.waiting_receivers;
      if (status == std::cv_status::timeout && s.queue.empty())
        return std::unexpected(s.senders == 0 ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
    }
    return take_and_wake(s, lock);
  }
  // The oldest message without blocking. Error: Empty, or Disconnected when
  // empty and every sender is gone.
  [[nodiscard]] std::expected<T, TryRecvError> try_recv() {
    auto& s = *end_;
    std::unique_lock lock(s.mutex);
    if (s.queue.empty())
      return std::unexpected(s.senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    return take_and_wake(s, lock);
  }

  std::size_t len() const { return (*end_).len(); }
  std::size_t capacity() const { return (*end_).capacity; }
  // True when every sender is gone (messages may still be queued).
  bool is_disconnected() const { return (*end_).side_gone(true); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : end_(std::move(state)) {}

  static T take_and_wake(detail::ChannelState<T>& s, std::unique_lock<std::mutex>& lock) {
    T value = std::move(s.queue.front());
    s.queue.pop_front();
    const bool wake = s.waiting_senders > 0;
    lock.unlock();
    if (wake) s.not_full.notify_one();
    return value;
  }

  detail::ChannelEnd<T, false> end_;
};

// A new channel holding at most `capacity` messages. Precondition:
// capacity >= 1 (a Panic otherwise).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  QUORLIN_ASSERT_MSG(capacity > 0, "channel capacity must be at least 1");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorlin
