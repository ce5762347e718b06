// Named threads with a chosen stack size, and their join handles.
//
// spawn_thread starts `fn` on a new thread. The thread's top catches every
// exception that reaches it (a quorlin::Panic, or any other exception a
// third-party library let through) and keeps it as a ThreadPanic, so nothing
// reaches std::terminate; join() returns the function's result or that
// ThreadPanic. Dropping a JoinHandle without joining detaches the thread
// (the "meta.json" watcher is never joined; a writer that gives up on its
// workers releases their handles).
//
// The operating system keeps 15 bytes of a thread name on Linux; the full
// name stays available to the thread through current_thread_name().
//
// Used by the indexing workers, the store compressor, the watcher and its
// callback threads, the warming threads, the indexing job and the shell.
// spawn_thread and current_thread_name are thread-safe; a JoinHandle is used
// by one thread at a time.
#pragma once

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/common/panic.h"

namespace quorlin {

// What a thread that stopped abnormally left: the exception that reached its
// top. Cheap to copy.
class ThreadPanic {
 public:
  ThreadPanic(std::exception_ptr exception, std::string message, bool is_panic)
      : exception_(std::move(exception)), message_(std::move(message)), is_panic_(is_panic) {}

  // The Panic's text, what() of another std::exception, or "unknown exception".
  const std::string& message() const { return message_; }
  // True for a quorlin::Panic, false for any other exception.
  bool is_panic() const { return is_panic_; }
  std::exception_ptr exception() const { return exception_; }
  // The diagnostic form of a stop payload, which never shows its content.
  std::string debug() const { return "Any { .. }"; }

 private:
  std::exception_ptr exception_;
  std::string message_;
  bool is_panic_;
};

// The stack size the system gives new threads (the process's default
// thread attributes, 8 MiB on a usual Linux).
inline constexpr std::optional<std::size_t> kDefaultStackSize = std::nullopt;

// The name given to the calling thread by spawn_thread, in full; "main" on
// the process's main thread; empty on any other thread. The view lives as
// long as the thread.
std::string_view current_thread_name();

namespace detail {

// The name the operating system keeps: cut at the first NUL byte, then to at
// most 15 bytes, backing off to the start of a UTF-8 sequence so that the
// cut never splits a character.
std::string os_thread_name(std::string_view name);

// The ThreadPanic for the exception being handled; call inside a catch block.
ThreadPanic current_thread_panic();

// A started thread that is not joined or detached yet.
struct NativeThread {
  pthread_t id;
};

// Starts `body` (which must not throw) on a thread named `name`.
IoResult<NativeThread> start_native_thread(std::string name, std::optional<std::size_t> stack_size,
                                           std::move_only_function<void()> body);
// pthread_join; a failure (joining oneself, an unknown thread) panics.
void join_native_thread(NativeThread thread);
void detach_native_thread(NativeThread thread);

// What the thread hands to its JoinHandle. Written once by the thread before
// it ends; read after pthread_join, which orders the two.
template <class R>
struct ThreadPacket {
  std::optional<std::expected<R, ThreadPanic>> result;
  std::atomic<bool> finished{false};
};

}  // namespace detail

template <class R>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&& other) noexcept
      : thread_(std::exchange(other.thread_, std::nullopt)), packet_(std::move(other.packet_)),
        name_(std::move(other.name_)) {}
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      detach();
      thread_ = std::exchange(other.thread_, std::nullopt);
      packet_ = std::move(other.packet_);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  // Not joined: the thread runs on, detached.
  ~JoinHandle() { detach(); }

  // Waits until the thread ends. Result: the function's result, or the
  // ThreadPanic of an exception that stopped it. Precondition: joinable() and
  // not called from the thread itself (a Panic otherwise). Leaves the handle
  // not joinable.
  [[nodiscard]] std::expected<R, ThreadPanic> join() {
    QUORLIN_ASSERT_MSG(thread_.has_value(), "join on a thread handle that was joined or detached");
    detail::join_native_thread(*std::exchange(thread_, std::nullopt));
    std::expected<R, ThreadPanic> result = std::move(*packet_->result);
    packet_.reset();
    return result;
  }
  // Lets the thread run on unobserved. No-op when not joinable.
  void detach() {
    if (thread_) detail::detach_native_thread(*std::exchange(thread_, std::nullopt));
    packet_.reset();
  }
  bool joinable() const { return thread_.has_value(); }
  // True once the function has returned or stopped (join then does not block
  // for long). Precondition: joinable().
  bool is_finished() const {
    QUORLIN_ASSERT_MSG(packet_ != nullptr, "is_finished on a thread handle that was joined or detached");
    return packet_->finished.load(std::memory_order_acquire);
  }
  // The full name given to spawn_thread.
  const std::string& name() const { return name_; }

 private:
  template <class F>
  friend IoResult<JoinHandle<std::invoke_result_t<std::decay_t<F>&>>> spawn_thread(
      std::string name, std::optional<std::size_t> stack_size, F&& fn);

  JoinHandle(detail::NativeThread thread, std::shared_ptr<detail::ThreadPacket<R>> packet, std::string name)
      : thread_(thread), packet_(std::move(packet)), name_(std::move(name)) {}

  std::optional<detail::NativeThread> thread_;
  std::shared_ptr<detail::ThreadPacket<R>> packet_;
  std::string name_;
};

// Starts `fn()` on a new thread named `name` with `stack_size` bytes of stack
// (rounded up to the system's minimum and to whole pages; kDefaultStackSize
// for the system default). Result: the handle, or the system's error when the
// thread cannot be created (nothing runs then, and `fn` is destroyed).
// `fn` is moved to the new thread and destroyed there before the thread's
// result becomes visible to join().
template <class F>
[[nodiscard]] IoResult<JoinHandle<std::invoke_result_t<std::decay_t<F>&>>> spawn_thread(
    std::string name, std::optional<std::size_t> stack_size, F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  static_assert(!std::is_reference_v<R>, "a thread returns a value, not a reference");
  auto packet = std::make_shared<detail::ThreadPacket<R>>();
  auto body = [packet, fn = std::decay_t<F>(std::forward<F>(fn))]() mutable {
    std::optional<std::expected<R, ThreadPanic>> result;
    try {
      // Run on a local so that what the function captured is released inside
      // the thread, before the result is published.
      auto local = std::move(fn);
      if constexpr (std::is_void_v<R>) {
        local();
        result.emplace();
      } else {
        result.emplace(local());
      }
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind to the end
    } catch (...) {
      result.emplace(std::unexpected(detail::current_thread_panic()));
    }
    packet->result = std::move(result);
    packet->finished.store(true, std::memory_order_release);
  };
  auto started = detail::start_native_thread(name, stack_size, std::move(body));
  if (!started) return std::unexpected(std::move(started).error());
  return JoinHandle<R>(*started, std::move(packet), std::move(name));
}

}  // namespace quorlin
