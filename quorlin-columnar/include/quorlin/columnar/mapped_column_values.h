// MappedColumnValues: a view that presents a column's values under another
// value type through a fixed mapping, without copying or decoding anything
// in advance. The column merge reads every numerical or Bool input column
// as u64 numbers in value order (monotonic_u64_view), and coerces input
// columns to the merged column's numerical type (same_bits_*_view,
// to_f64_view).
//
//   mapping           value A -> B                  bound B -> A
//   ToU64Mapping      to_u64 of A                   from_u64 of A
//   SameBitsMapping   the same 64 bits read as B    the same bits read as A
//   ToF64Mapping      nearest double (ties even)    truncation toward zero,
//                                                   saturating, NaN -> 0
//
// A view holds a share of its inner reader and answers each call with one
// inner call per value plus the mapping. Immutable; any number of threads
// may read a view at once. Each (A, B, mapping) is a kind of its own with
// its own run-time type identity.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/column_values.h"
#include "quorlin/common/panic.h"

namespace quorlin {

// A's order-preserving u64 number (column_values.h).
template <U64MappedValue A>
struct ToU64Mapping {
  using Inner = A;
  using View = uint64_t;
  static uint64_t value(A a) { return to_u64(a); }
  static A bound(uint64_t b) { return from_u64<A>(b); }
};

// The same 64 bits under the other integer type. The merge builds these only
// where every value keeps its number (an I64 column without negative values,
// a U64 column without values above 2^63 - 1).
template <typename A, typename B>
  requires((std::same_as<A, int64_t> && std::same_as<B, uint64_t>) ||
           (std::same_as<A, uint64_t> && std::same_as<B, int64_t>))
struct SameBitsMapping {
  using Inner = A;
  using View = B;
  static B value(A a) { return std::bit_cast<B>(a); }
  static A bound(B b) { return std::bit_cast<A>(b); }
};

// The integer truncated toward zero, saturating at A's ends; NaN gives 0.
template <typename A>
  requires(std::same_as<A, int64_t> || std::same_as<A, uint64_t>)
A saturating_trunc(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 and 2^64 are exact doubles; comparing against them avoids the
  // undefined conversion of out-of-range values.
  if constexpr (std::same_as<A, int64_t>) {
    if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (x <= -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
  } else {
    if (x <= -1.0) return 0;
    if (x >= 0x1p64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
  }
}

template <typename A>
  requires(std::same_as<A, int64_t> || std::same_as<A, uint64_t>)
struct ToF64Mapping {
  using Inner = A;
  using View = double;
  // Integer to double conversion rounds to nearest, ties to even.
  static double value(A a) { return static_cast<double>(a); }
  static A bound(double b) { return saturating_trunc<A>(b); }
};

namespace detail {

template <typename Mapping>
class MappedIterator final : public ColumnValuesIterator<typename Mapping::View> {
 public:
  explicit MappedIterator(std::unique_ptr<ColumnValuesIterator<typename Mapping::Inner>> inner)
      : inner_(std::move(inner)) {}
  std::optional<typename Mapping::View> next() override {
    const auto item = inner_->next();
    if (!item) return std::nullopt;
    return Mapping::value(*item);
  }
  size_t size_hint() const override { return inner_->size_hint(); }

 private:
  std::unique_ptr<ColumnValuesIterator<typename Mapping::Inner>> inner_;
};

// The rows of [row_start, row_end) whose view value lies in [low, high],
// for the integer-to-double view: the bound function truncates, which
// would let a fractional lower bound take the integer below it (0.5 -> 0
// selects a 0). The lower bound is rounded up and the upper one down
// instead; on the examples without such a fraction the two agree.
template <typename A>
void to_f64_row_ids(const ColumnValues<A>& inner, double low, double high, uint32_t row_start, uint32_t row_end,
                    std::vector<uint32_t>& row_ids) {
  const double lo = std::isnan(low) ? 0.0 : std::ceil(low);
  const double hi = std::isnan(high) ? 0.0 : std::floor(high);
  if (hi < lo) return;
  // Beyond the integer type's ends no value can match, while saturation
  // would select the end value.
  if (lo > static_cast<double>(std::numeric_limits<A>::max())) return;
  if (hi < static_cast<double>(std::numeric_limits<A>::min())) return;
  inner.get_row_ids_for_value_range(saturating_trunc<A>(lo), saturating_trunc<A>(hi), row_start, row_end, row_ids);
}

}  // namespace detail

template <typename Mapping>
class MappedColumnValues final : public ColumnValues<typename Mapping::View> {
 public:
  using A = typename Mapping::Inner;
  using B = typename Mapping::View;

  explicit MappedColumnValues(std::shared_ptr<const ColumnValues<A>> inner) : inner_(std::move(inner)) {}

  B get_val(uint32_t row) const override { return Mapping::value(inner_->get_val(row)); }

  void get_vals(std::span<const uint32_t> indexes, std::span<B> output) const override {
    QUORLIN_ASSERT_MSG(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t k = 0; k < indexes.size(); ++k) output[k] = Mapping::value(inner_->get_val(indexes[k]));
  }

  void get_vals_opt(std::span<const uint32_t> indexes, std::span<std::optional<B>> output) const override {
    QUORLIN_ASSERT_MSG(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t k = 0; k < indexes.size(); ++k) output[k] = Mapping::value(inner_->get_val(indexes[k]));
  }

  void get_range(uint32_t start, std::span<B> output) const override {
    for (size_t k = 0; k < output.size(); ++k) {
      output[k] = Mapping::value(inner_->get_val(start + static_cast<uint32_t>(k)));
    }
  }

  // The bounds are mapped one by one; rows and output pass unchanged.
  void get_row_ids_for_value_range(B low, B high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override {
    if constexpr (std::same_as<B, double>) {
      detail::to_f64_row_ids(*inner_, low, high, row_start, row_end, row_ids);
    } else {
      inner_->get_row_ids_for_value_range(Mapping::bound(low), Mapping::bound(high), row_start, row_end, row_ids);
    }
  }

  B min_value() const override { return Mapping::value(inner_->min_value()); }
  B max_value() const override { return Mapping::value(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }

  // Maps the inner reader's iterator; its size hint and skipping are the
  // inner ones.
  std::unique_ptr<ColumnValuesIterator<B>> iter() const override {
    return std::make_unique<detail::MappedIterator<Mapping>>(inner_->iter());
  }

  const std::shared_ptr<const ColumnValues<A>>& inner() const { return inner_; }

 private:
  std::shared_ptr<const ColumnValues<A>> inner_;
};

// A Bool, I64, U64, F64 or DateTime column as its u64 numbers in value
// order. The view shares `inner`.
template <U64MappedValue A>
std::shared_ptr<const ColumnValues<uint64_t>> monotonic_u64_view(std::shared_ptr<const ColumnValues<A>> inner) {
  return std::make_shared<const MappedColumnValues<ToU64Mapping<A>>>(std::move(inner));
}

// An I64 column read as U64 (the caller has found its min_value not
// negative), and a U64 column read as I64 (its max_value at most 2^63 - 1).
inline std::shared_ptr<const ColumnValues<uint64_t>> same_bits_u64_view(
    std::shared_ptr<const ColumnValues<int64_t>> inner) {
  return std::make_shared<const MappedColumnValues<SameBitsMapping<int64_t, uint64_t>>>(std::move(inner));
}
inline std::shared_ptr<const ColumnValues<int64_t>> same_bits_i64_view(
    std::shared_ptr<const ColumnValues<uint64_t>> inner) {
  return std::make_shared<const MappedColumnValues<SameBitsMapping<uint64_t, int64_t>>>(std::move(inner));
}

// An I64 or U64 column read as F64.
template <typename A>
  requires(std::same_as<A, int64_t> || std::same_as<A, uint64_t>)
std::shared_ptr<const ColumnValues<double>> to_f64_view(std::shared_ptr<const ColumnValues<A>> inner) {
  return std::make_shared<const MappedColumnValues<ToF64Mapping<A>>>(std::move(inner));
}

}  // namespace quorlin
