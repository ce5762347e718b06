// Executor: runs one function over a list of items and returns the results
// in item order; the first error ends the run.
//
// Two kinds. The single-thread executor calls the function on each item in
// turn on the calling thread and starts no thread; an Index holds one,
// shared by all its copies, and searches use it for their per-segment work.
// A pool executor (multi_thread) runs the items in parallel on a pool of
// named threads; copies share the pool, which stops when the last copy goes.
// Searcher warming builds one for a single step when it has several warmers.
//
// Thread-safety: an Executor is an immutable handle; map may be called from
// any thread but one of its own pool's threads (that would wait on itself).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"

namespace quorlin {

namespace detail {

template <class T>
struct IsEngineResult : std::false_type {};
template <class T>
struct IsEngineResult<Result<T>> : std::true_type {};

// A fixed set of named worker threads taking jobs from one FIFO queue.
// Destroying it stops and joins the threads (or, on one of its own threads,
// lets them end on their own).
class ThreadPool {
 public:
  // `num_threads` >= 1 threads named `name_prefix` + index, with 2 MiB of
  // stack each. Errors: SystemError with the text of the system's error
  // when a thread cannot start (the threads already started are stopped).
  [[nodiscard]] static Result<std::shared_ptr<ThreadPool>> create(size_t num_threads, std::string_view name_prefix);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  size_t num_threads() const;

  // Queues the jobs in order and returns once every one has finished. An
  // exception that escaped a job (a Panic) is rethrown here after all jobs
  // have finished; of several, the first caught.
  void run_scope(std::vector<std::move_only_function<void()>> jobs);

  // Defined with the pool's code only, so only create can make one.
  struct Shared;
  explicit ThreadPool(std::shared_ptr<Shared> shared);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace detail

class Executor {
 public:
  // The executor that runs every call on the calling thread.
  static Executor single_thread() { return Executor(nullptr); }

  // A pool of exactly `num_threads` threads named `name_prefix` followed by
  // the thread index in decimal (0 first), with 2 MiB of stack each.
  // Precondition: num_threads >= 1.
  // Errors: SystemError carrying the system's reason when a thread cannot
  // start; nothing runs then.
  [[nodiscard]] static Result<Executor> multi_thread(size_t num_threads, std::string_view name_prefix);

  bool is_single_thread() const { return pool_ == nullptr; }
  // 1 for the single-thread executor.
  size_t num_threads() const { return pool_ ? pool_->num_threads() : 1; }

  // Calls `f` on each item of `items` and collects the values of its
  // Result<T> into a list in item order. An empty range gives an empty list.
  // An owned range (an rvalue such as std::vector<T>&&) gives its items to
  // `f` by move, each released right after its call, and the range is taken
  // over; a borrowed range (an lvalue, a span) passes references and is left
  // as it is.
  // Single thread: the items are taken in order; on the first error the run
  // stops, later items are never passed to `f` (owned ones are released
  // when the run ends), and that error is returned.
  // Pool: every item is run, several at once on the pool's threads (`f` must
  // tolerate that), and the first error to arrive is returned. A Panic
  // thrown by `f` is rethrown here once every item has run.
  template <std::ranges::input_range Items, class F>
  auto map(F&& f, Items&& items) const {
    constexpr bool kOwned = std::is_rvalue_reference_v<Items&&> && !std::ranges::borrowed_range<Items>;
    using Item = std::ranges::range_reference_t<Items>;
    using Arg = std::conditional_t<kOwned, std::remove_reference_t<Item>&&, Item>;
    using R = std::remove_cvref_t<std::invoke_result_t<F&, Arg>>;
    static_assert(detail::IsEngineResult<R>::value, "the mapped function must return Result<T>");
    using T = typename R::value_type;

    if constexpr (kOwned) {
      // Taken over, so that the items never reached go when the run ends.
      std::remove_cvref_t<Items> owned = std::move(items);
      return dispatch<kOwned, T, R>(f, owned);
    } else {
      return dispatch<kOwned, T, R>(f, items);
    }
  }

 private:
  explicit Executor(std::shared_ptr<detail::ThreadPool> pool) : pool_(std::move(pool)) {}

  template <bool kOwned, class T, class R, class F, class Items>
  Result<std::vector<T>> dispatch(F& f, Items& items) const {
    if (pool_) return map_on_pool<kOwned, T, R>(*pool_, f, items);
    return map_in_order<kOwned, T, R>(f, items);
  }

  template <bool kOwned, class T, class R, class F, class Items>
  static Result<std::vector<T>> map_in_order(F& f, Items& items) {
    std::vector<T> results;
    if constexpr (std::ranges::sized_range<Items>) results.reserve(std::ranges::size(items));
    for (auto&& item : items) {
      R result = call_one<kOwned>(f, item);
      if (!result.has_value()) return std::unexpected(std::move(result).error());
      results.push_back(std::move(result).value());
    }
    return results;
  }

  template <bool kOwned, class T, class R, class F, class Items>
  static Result<std::vector<T>> map_on_pool(detail::ThreadPool& pool, F& f, Items& items) {
    using Item = std::ranges::range_reference_t<Items>;
    // Owned items and prvalues travel by value, borrowed ones by address.
    constexpr bool kByValue = kOwned || !std::is_lvalue_reference_v<Item>;
    using Stored = std::conditional_t<kByValue, std::remove_cvref_t<Item>, std::remove_reference_t<Item>*>;

    // (index, result) in the order the jobs finished.
    Mutex<std::vector<std::pair<size_t, R>>> arrivals;
    std::vector<std::move_only_function<void()>> jobs;
    if constexpr (std::ranges::sized_range<Items>) jobs.reserve(std::ranges::size(items));
    size_t count = 0;
    for (auto&& item : items) {
      Stored stored = [&]() -> Stored {
        if constexpr (kOwned) return std::move(item);
        else if constexpr (kByValue) return item;
        else return &item;
      }();
      jobs.emplace_back([&f, &arrivals, index = count, stored = std::move(stored)]() mutable {
        std::optional<R> result;
        if constexpr (kByValue) {
          // Released as soon as the call returns.
          Stored taken = std::move(stored);
          if constexpr (kOwned) result.emplace(std::invoke(f, std::move(taken)));
          else result.emplace(std::invoke(f, taken));
        } else {
          result.emplace(std::invoke(f, *stored));
        }
        arrivals.lock_ignoring_poison()->emplace_back(index, std::move(*result));
      });
      ++count;
    }
    pool.run_scope(std::move(jobs));

    std::vector<std::optional<T>> slots(count);
    for (auto& [index, result] : *arrivals.lock_ignoring_poison()) {
      if (!result.has_value()) return std::unexpected(std::move(result).error());
      slots[index].emplace(std::move(result).value());
    }
    std::vector<T> results;
    results.reserve(count);
    for (auto& slot : slots) {
      if (!slot.has_value()) return std::unexpected(EngineError::internal_error("One of the mapped execution failed."));
      results.push_back(std::move(*slot));
    }
    return results;
  }

  template <bool kOwned, class F, class Item>
  static decltype(auto) call_one(F& f, Item& item) {
    if constexpr (kOwned) {
      // Taken out of the list so that it goes as soon as the call returns.
      std::remove_cvref_t<Item> taken = std::move(item);
      return std::invoke(f, std::move(taken));
    } else {
      return std::invoke(f, item);
    }
  }

  std::shared_ptr<detail::ThreadPool> pool_;  // null for the single-thread kind
};

}  // namespace quorlin
