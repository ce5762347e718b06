// FutureResult<T>: the one result of work done on another thread.
//
// Either an immediate result (the work was done, or failed, before any
// thread was involved), or the receiving end of a one-shot channel together
// with a failure text. wait() blocks until the worker sends its Result<T>;
// if the worker's sender disappears without sending (its thread stopped on
// a Panic, or could not be started), wait() returns the EngineError
// SystemError carrying the failure text.
//
// Used by the watcher's callback broadcasts ("One of the callback
// panicked.") and by the segment updater's tasks ("A segment_updater future
// did not succeed. This should never happen.").
// Move-only; waited on by one thread. The sender half is used by the worker.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "quorlin/common/error.h"
#include "quorlin/common/oneshot.h"

namespace quorlin {

template <class T>
class FutureResult {
 public:
  // An immediate result.
  FutureResult(Result<T> result) : state_(immediate(std::move(result))) {}

  // A pending result: the worker sends its Result<T> through the returned
  // sender (or drops it, making wait() fail with `failure_text`).
  [[nodiscard]] static std::pair<FutureResult, OneshotSender<Result<T>>> create(std::string failure_text) {
    auto [sender, receiver] = oneshot<Result<T>>();
    return {FutureResult(Pending{std::move(receiver), std::move(failure_text)}), std::move(sender)};
  }

  FutureResult(FutureResult&&) noexcept = default;
  FutureResult& operator=(FutureResult&&) noexcept = default;
  FutureResult(const FutureResult&) = delete;
  FutureResult& operator=(const FutureResult&) = delete;

  // Blocks until the result is known. Result: the worker's (or the
  // immediate) Result<T>; SystemError(failure text) when the sender was
  // dropped without sending. Consumes the FutureResult.
  [[nodiscard]] Result<T> wait() && {
    if (auto* ready = std::get_if<Result<T>>(&state_)) return std::move(*ready);
    if (auto* failed = std::get_if<EngineError>(&state_)) return std::unexpected(std::move(*failed));
    Pending& pending = std::get<Pending>(state_);
    auto received = pending.receiver.recv();
    if (!received) return std::unexpected(EngineError::system_error(std::move(pending.failure_text)));
    return std::move(*received);
  }

 private:
  struct Pending {
    OneshotReceiver<Result<T>> receiver;
    std::string failure_text;
  };
  // An immediate Result holds a value; an immediate error is kept apart as
  // an EngineError: moving a failed Result into the variant and out again
  // makes g++ 12 think its value is read.
  using State = std::variant<Result<T>, EngineError, Pending>;
  static State immediate(Result<T>&& result) {
    if (result) return State(std::in_place_type<Result<T>>, std::move(result));
    return State(std::in_place_type<EngineError>, std::move(result).error());
  }
  explicit FutureResult(Pending pending) : state_(std::in_place_type<Pending>, std::move(pending)) {}

  State state_;
};

}  // namespace quorlin
