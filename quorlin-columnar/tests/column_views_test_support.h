// A column value reader over a plain vector, for testing the views built on
// top of readers. It answers range queries as the u64 codec readers do, on
// the mapped numbers, and remembers the last bounds it was asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorlin/columnar/column_values.h"

namespace quorlin::testing {

template <U64MappedValue T>
class VecColumnValues final : public ColumnValues<T> {
 public:
  explicit VecColumnValues(std::vector<T> values) : values_(std::move(values)) {}

  T get_val(uint32_t row) const override { return values_.at(row); }
  void get_row_ids_for_value_range(T low, T high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override {
    asked_ = std::pair(low, high);
    const uint64_t lo = to_u64(low);
    const uint64_t hi = to_u64(high);
    const uint32_t end = std::min<uint32_t>(row_end, num_vals());
    for (uint32_t row = row_start; row < end; ++row) {
      const uint64_t u = to_u64(values_[row]);
      if (lo <= u && u <= hi) row_ids.push_back(row);
    }
  }
  T min_value() const override { return extreme(false); }
  T max_value() const override { return extreme(true); }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

  // The bounds of the last range query.
  std::optional<std::pair<T, T>> asked() const { return asked_; }

 private:
  T extreme(bool largest) const {
    if (values_.empty()) return from_u64<T>(0);
    const auto by_number = [](T a, T b) { return to_u64(a) < to_u64(b); };
    return largest ? *std::max_element(values_.begin(), values_.end(), by_number)
                   : *std::min_element(values_.begin(), values_.end(), by_number);
  }

  std::vector<T> values_;
  mutable std::optional<std::pair<T, T>> asked_;
};

template <U64MappedValue T>
std::shared_ptr<const VecColumnValues<T>> vec_values(std::vector<T> values) {
  return std::make_shared<const VecColumnValues<T>>(std::move(values));
}

}  // namespace quorlin::testing
