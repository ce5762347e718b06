// ColumnValues<T>: the read interface of the values of one column, and the
// order-preserving mappings `to_u64` / `from_u64` between the value types
// and the u64 numbers the codecs store.
//
// A column keeps its values as u64 numbers. Every mapping preserves order, so
// comparing stored numbers compares values, and a value-range query runs on
// the numbers:
//
//   T         from_u64(u)                          to_u64(x)
//   uint64_t  u                                    x
//   int64_t   u ^ 2^63 as signed                   x ^ 2^63 as unsigned
//   DateTime  as int64_t, on the nanosecond count  as int64_t
//   double    top bit set: bits u & ~2^63;         sign set: ~bits;
//             else bits ~u                         else bits ^ 2^63
//   bool      u != 0                               0 / 1
//   uint32_t  low 32 bits of u (row ids)           widened with zeros
//
// -0.0 maps just below +0.0; NaNs with a clear sign lie above +inf, those
// with a set sign below -inf.
//
// Readers are built once by an open function (codec.h,
// open_u64_based_column_values) and shared as
// std::shared_ptr<const ColumnValues<T>>; they are immutable, so any number of
// threads may query one reader at once. An iterator from iter() is a cursor
// for one thread and must not outlive its reader.
//
// Callers pass positions below num_vals() and row ranges ending at or below
// num_vals(); other positions have no defined value.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/schema/date_time.h"

namespace quorlin {

// The mapping of one value type onto u64; specialised below for every type a
// column stores through the u64 codecs.
template <typename T>
struct U64Mapping;

template <>
struct U64Mapping<uint64_t> {
  static constexpr uint64_t to_u64(uint64_t value) { return value; }
  static constexpr uint64_t from_u64(uint64_t value) { return value; }
};

template <>
struct U64Mapping<int64_t> {
  static constexpr uint64_t to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }
  static constexpr int64_t from_u64(uint64_t value) { return static_cast<int64_t>(value ^ (uint64_t{1} << 63)); }
};

template <>
struct U64Mapping<DateTime> {
  static constexpr uint64_t to_u64(DateTime value) {
    return U64Mapping<int64_t>::to_u64(value.into_timestamp_nanos());
  }
  static constexpr DateTime from_u64(uint64_t value) {
    return DateTime::from_timestamp_nanos(U64Mapping<int64_t>::from_u64(value));
  }
};

template <>
struct U64Mapping<double> {
  static constexpr uint64_t to_u64(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits ^ (uint64_t{1} << 63);
  }
  static constexpr double from_u64(uint64_t value) {
    return std::bit_cast<double>((value >> 63) != 0 ? value & ~(uint64_t{1} << 63) : ~value);
  }
};

template <>
struct U64Mapping<bool> {
  static constexpr uint64_t to_u64(bool value) { return value ? 1 : 0; }
  static constexpr bool from_u64(uint64_t value) { return value != 0; }
};

// Row ids (the start offsets of a multivalued column index).
template <>
struct U64Mapping<uint32_t> {
  static constexpr uint64_t to_u64(uint32_t value) { return value; }
  static constexpr uint32_t from_u64(uint64_t value) { return static_cast<uint32_t>(value); }
};

// The value types the u64 codecs can read.
template <typename T>
concept U64MappedValue = requires(T value, uint64_t u) {
  { U64Mapping<T>::to_u64(value) } -> std::same_as<uint64_t>;
  { U64Mapping<T>::from_u64(u) } -> std::same_as<T>;
};

template <U64MappedValue T>
constexpr uint64_t to_u64(T value) {
  return U64Mapping<T>::to_u64(value);
}

template <U64MappedValue T>
constexpr T from_u64(uint64_t value) {
  return U64Mapping<T>::from_u64(value);
}

// An owned cursor over the values of a column, position 0 first. Skipping
// (advance_by, nth) steps through the skipped values one at a time.
template <typename T>
class ColumnValuesIterator {
 public:
  virtual ~ColumnValuesIterator() = default;

  // The next value, or nothing at the end.
  virtual std::optional<T> next() = 0;
  // Exactly the number of values left.
  virtual size_t size_hint() const = 0;

  // Skips up to n values; returns how many were skipped.
  size_t advance_by(size_t n) {
    size_t skipped = 0;
    while (skipped < n && next().has_value()) ++skipped;
    return skipped;
  }
  // The value n positions ahead (nth(0) = next()), or nothing past the end.
  std::optional<T> nth(size_t n) {
    if (advance_by(n) < n) return std::nullopt;
    return next();
  }
};

template <typename T = uint64_t>
class ColumnValues {
 public:
  using ValueType = T;

  virtual ~ColumnValues() = default;

  // The concrete reader kind (codec and value type; the DateTime and int64_t
  // kinds are distinct). Recover it with downcast_column_values below.
  std::type_index type_id() const { return typeid(*this); }

  // The value at `row`.
  virtual T get_val(uint32_t row) const = 0;

  // output[i] = get_val(indexes[i]) for every i. Precondition: equal lengths,
  // else panics with "assertion failed: indexes.len() == output.len()" before
  // writing anything.
  virtual void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const {
    QUORLIN_ASSERT_MSG(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }

  // As get_vals, every output element present.
  virtual void get_vals_opt(std::span<const uint32_t> indexes, std::span<std::optional<T>> output) const {
    QUORLIN_ASSERT_MSG(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }

  // output[i] = get_val(start + i) for every element of output (32-bit
  // positions).
  virtual void get_range(uint32_t start, std::span<T> output) const {
    for (size_t i = 0; i < output.size(); ++i) output[i] = get_val(start + static_cast<uint32_t>(i));
  }

  // Fills the empty `row_ids` with the positions r, row_start <= r < row_end,
  // ascending, whose value lies in [low, high] (inclusive). The u64 readers
  // compare the mapped numbers (so -0.0 and +0.0 differ); this default, for
  // readers of other value types, compares with the type's own <=.
  virtual void get_row_ids_for_value_range(T low, T high, uint32_t row_start, uint32_t row_end,
                                           std::vector<uint32_t>& row_ids) const {
    const uint32_t end = row_end < num_vals() ? row_end : num_vals();
    for (uint32_t row = row_start; row < end; ++row) {
      const T value = get_val(row);
      if (low <= value && value <= high) row_ids.push_back(row);
    }
  }

  // The smallest and largest value recorded when the column was written (an
  // empty column gives from_u64(0) for the u64 readers).
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  // Number of values (positions).
  virtual uint32_t num_vals() const = 0;

  // A new cursor over get_val(0) .. get_val(num_vals() - 1). It borrows this
  // reader, which must outlive it.
  virtual std::unique_ptr<ColumnValuesIterator<T>> iter() const;
};

namespace detail {

// Iterates any reader through its virtual get_val.
template <typename T>
class GetValIterator final : public ColumnValuesIterator<T> {
 public:
  explicit GetValIterator(const ColumnValues<T>& values) : values_(&values), end_(values.num_vals()) {}
  std::optional<T> next() override {
    if (next_ >= end_) return std::nullopt;
    return values_->get_val(next_++);
  }
  size_t size_hint() const override { return end_ - next_; }

 private:
  const ColumnValues<T>* values_;
  uint32_t next_ = 0;
  uint32_t end_;
};

}  // namespace detail

template <typename T>
std::unique_ptr<ColumnValuesIterator<T>> ColumnValues<T>::iter() const {
  return std::make_unique<detail::GetValIterator<T>>(*this);
}

// The reader as its concrete kind, sharing ownership; null when it is another
// kind.
template <typename Reader, typename T>
std::shared_ptr<const Reader> downcast_column_values(const std::shared_ptr<const ColumnValues<T>>& values) {
  return std::dynamic_pointer_cast<const Reader>(values);
}

}  // namespace quorlin
