// The column value readers over the three u64 codecs: BitpackedColumnValues,
// LinearColumnValues and BlockwiseLinearColumnValues, each for every value
// type of column_values.h (uint64_t, int64_t, DateTime, double, bool and
// uint32_t row ids). A reader is the codec's decoding (codec_payload.h)
// followed by the type's from_u64, inline behind one interface call.
//
// Built by open_u64_based_column_values (codec.h); immutable and shared, so
// any number of threads may query one reader at once. Iterators borrow their
// reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorlin/columnar/codec_payload.h"
#include "quorlin/columnar/column_values.h"

namespace quorlin {
namespace detail {

// Yields from_u64(decode(r)) for r from 0 to the payload's num_rows - 1.
template <U64MappedValue T, typename Payload>
class U64PayloadIterator final : public ColumnValuesIterator<T> {
 public:
  explicit U64PayloadIterator(const Payload& payload) : payload_(&payload), end_(payload.stats.num_rows) {}
  std::optional<T> next() override {
    if (next_ >= end_) return std::nullopt;
    return from_u64<T>(payload_->get(next_++));
  }
  size_t size_hint() const override { return end_ - next_; }

 private:
  const Payload* payload_;
  uint32_t next_ = 0;
  uint32_t end_;
};

// The operations every codec shares; the range query defaults to decoding
// and testing one position at a time.
template <U64MappedValue T, typename Payload>
class U64ColumnValues : public ColumnValues<T> {
 public:
  explicit U64ColumnValues(Payload payload) : payload_(std::move(payload)) {}

  const Payload& payload() const { return payload_; }

  T get_val(uint32_t row) const final { return from_u64<T>(payload_.get(row)); }

  void get_vals(std::span<const uint32_t> indexes, std::span<T> output) const final {
    fill_in_fours(indexes, output);
  }
  void get_vals_opt(std::span<const uint32_t> indexes, std::span<std::optional<T>> output) const final {
    fill_in_fours(indexes, output);
  }

  void get_range(uint32_t start, std::span<T> output) const final {
    for (size_t i = 0; i < output.size(); ++i) {
      output[i] = from_u64<T>(payload_.get(start + static_cast<uint32_t>(i)));
    }
  }

  void get_row_ids_for_value_range(T low, T high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override {
    const uint64_t s = to_u64(low);
    const uint64_t e = to_u64(high);
    const uint32_t end = std::min(row_end, payload_.stats.num_rows);
    for (uint32_t row = row_start; row < end; ++row) {
      const uint64_t value = payload_.get(row);
      if (s <= value && value <= e) row_ids.push_back(row);
    }
  }

  T min_value() const final { return from_u64<T>(payload_.stats.min_value); }
  T max_value() const final { return from_u64<T>(payload_.stats.max_value); }
  uint32_t num_vals() const final { return payload_.stats.num_rows; }

  std::unique_ptr<ColumnValuesIterator<T>> iter() const final {
    return std::make_unique<U64PayloadIterator<T, Payload>>(payload_);
  }

 protected:
  Payload payload_;

 private:
  template <typename Out>
  void fill_in_fours(std::span<const uint32_t> indexes, std::span<Out> output) const {
    QUORLIN_ASSERT_MSG(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    const size_t whole = indexes.size() & ~size_t{3};
    size_t i = 0;
    for (; i < whole; i += 4) {
      output[i] = from_u64<T>(payload_.get(indexes[i]));
      output[i + 1] = from_u64<T>(payload_.get(indexes[i + 1]));
      output[i + 2] = from_u64<T>(payload_.get(indexes[i + 2]));
      output[i + 3] = from_u64<T>(payload_.get(indexes[i + 3]));
    }
    for (; i < indexes.size(); ++i) output[i] = from_u64<T>(payload_.get(indexes[i]));
  }
};

}  // namespace detail

template <U64MappedValue T>
class BitpackedColumnValues final : public detail::U64ColumnValues<T, BitpackedPayload> {
 public:
  using detail::U64ColumnValues<T, BitpackedPayload>::U64ColumnValues;

  // Turns the value range into one range of packed numbers and filters the
  // packed data; a range wholly outside [min_value, max_value] reads nothing.
  // Precondition: row_end <= num_vals() (else panics "Requested index is out
  // of bounds." for widths up to 32).
  void get_row_ids_for_value_range(T low, T high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override {
    const ColumnStats& stats = this->payload_.stats;
    const uint64_t s = to_u64(low);
    const uint64_t e = to_u64(high);
    if (s > e || e < stats.min_value || s > stats.max_value) return;
    const GcdDivider divider(stats.gcd);
    uint64_t raw_low = 0;
    if (s > stats.min_value) {
      const uint64_t offset = s - stats.min_value;
      raw_low = divider.divide(offset);
      if (raw_low * stats.gcd != offset) ++raw_low;
    }
    const uint64_t raw_high = divider.divide(e - stats.min_value);
    this->payload_.bit_unpacker.filter_row_ids_in_range(raw_low, raw_high, row_start, row_end,
                                                        this->payload_.data.as_slice(), row_ids);
  }
};

template <U64MappedValue T>
class LinearColumnValues final : public detail::U64ColumnValues<T, LinearPayload> {
 public:
  using detail::U64ColumnValues<T, LinearPayload>::U64ColumnValues;
};

template <U64MappedValue T>
class BlockwiseLinearColumnValues final : public detail::U64ColumnValues<T, BlockwiseLinearPayload> {
 public:
  using detail::U64ColumnValues<T, BlockwiseLinearPayload>::U64ColumnValues;
};

}  // namespace quorlin
