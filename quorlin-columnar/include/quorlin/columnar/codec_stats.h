// ColumnStats: the header of every column value payload, and what builds it:
// StatsCollector (one pass over the values) and GcdDivider (exact division
// by the common divisor without a hardware division per value).
//
// Serialized form, four VInts (vint.h) in this order:
//   min_value | gcd | (max_value - min_value) / gcd | num_rows
// e.g. the values 10, 20, 30 give 8A 8A 82 83; no value gives 80 81 80 80.
// Format page: docs/formats/columnar.md.
//
// Value types and pure functions; StatsCollector is one writer's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

struct ColumnStats {
  // Greatest common divisor of every value's difference from the first
  // value; never 0 (1 when all values are equal or there is none).
  uint64_t gcd = 1;
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  // Number of values (for a multivalued column, values, not rows).
  uint32_t num_rows = 0;

  // (max_value - min_value) / gcd: the largest packed number of the
  // bitpacked codec.
  uint64_t amplitude() const { return (max_value - min_value) / gcd; }

  // Bytes of the serialized form (4 to 35).
  size_t num_bytes() const;
  void serialize(std::vector<uint8_t>& out) const;
  // Reads the four VInts from the front of `data` and advances past them.
  // max_value = min_value + gcd * amplitude (wrapping); num_rows keeps the
  // low 32 bits. Errors (IoError InvalidData): "Reach end of buffer while
  // reading VInt", "GCD of 0 is forbidden".
  [[nodiscard]] static IoResult<ColumnStats> deserialize(std::span<const uint8_t>& data);

  friend bool operator==(const ColumnStats&, const ColumnStats&) = default;
};

// n / d for a fixed d >= 1, exact for every u64 n, by a multiply-high and
// shifts. Copyable value.
class GcdDivider {
 public:
  // Precondition: divisor >= 1 (panics otherwise).
  explicit GcdDivider(uint64_t divisor);

  uint64_t divisor() const { return divisor_; }

  uint64_t divide(uint64_t n) const {
    switch (strategy_) {
      case Strategy::Shift:
        return n >> shift_;
      case Strategy::MultiplyShift:
        return mul_high(magic_, n) >> shift_;
      case Strategy::MultiplyAddShift: {
        const uint64_t t = mul_high(magic_, n);
        return (((n - t) >> 1) + t) >> shift_;
      }
    }
    return 0;
  }

 private:
  enum class Strategy : uint8_t { Shift, MultiplyShift, MultiplyAddShift };

  static uint64_t mul_high(uint64_t a, uint64_t b) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
  }

  uint64_t divisor_;
  uint64_t magic_ = 0;
  uint32_t shift_ = 0;
  Strategy strategy_ = Strategy::Shift;
};

// Collects ColumnStats over the values of a column, in column order.
class StatsCollector {
 public:
  void collect(uint64_t value);
  ColumnStats finish() const;

 private:
  std::optional<uint64_t> first_;
  std::optional<GcdDivider> gcd_;
  uint64_t min_value_ = 0;
  uint64_t max_value_ = 0;
  uint64_t count_ = 0;
};

}  // namespace quorlin
