// Executor: runs one function over a list of items and returns the results
// in item order; the first error ends the run.
//
// An Index holds one, shared by all its copies, and searches use it for
// their per-segment work. Only the single-thread form exists: it calls the
// function on each item in turn on the calling thread and starts no thread.
//
// Holds no state; thread-safe to share and to call from any thread.
#pragma once

#include <functional>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

namespace detail {

template <class T>
struct IsEngineResult : std::false_type {};
template <class T>
struct IsEngineResult<Result<T>> : std::true_type {};

}  // namespace detail

class Executor {
 public:
  // The executor that runs every call on the calling thread.
  static Executor single_thread() { return Executor(); }

  // Calls `f` on each item of `items` in order and collects the values of
  // its Result<T> into a list in item order. On the first error the run
  // stops, later items are never passed to `f`, and that error is returned.
  // An owned range (an rvalue such as std::vector<T>&&) gives its items to
  // `f` by move, each released right after its call, and the range is taken
  // over, so items never reached are released when the run ends; a borrowed
  // range (an lvalue, a span) passes references and is left as it is. An
  // empty range gives an empty list.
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
      return map_range<kOwned, T, R>(f, owned);
    } else {
      return map_range<kOwned, T, R>(f, items);
    }
  }

 private:
  Executor() = default;

  template <bool kOwned, class T, class R, class F, class Items>
  static Result<std::vector<T>> map_range(F& f, Items& items) {
    std::vector<T> results;
    if constexpr (std::ranges::sized_range<Items>) results.reserve(std::ranges::size(items));
    for (auto&& item : items) {
      R result = call_one<kOwned>(f, item);
      if (!result.has_value()) return std::unexpected(std::move(result).error());
      results.push_back(std::move(result).value());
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
};

}  // namespace quorlin
