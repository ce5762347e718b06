// Line: the fitted line of the linear codecs, {slope, intercept}.
//
// slope is a signed factor in 32.32 fixed point (two's complement in a u64);
// intercept is the line's value at position 0. All arithmetic wraps modulo
// 2^64. Serialized as VInt slope, then VInt intercept.
// Format page: docs/formats/columnar.md. Plain value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  // (slope * x, read as signed, shifted right arithmetically by 32) +
  // intercept, wrapping.
  uint64_t eval(uint32_t x) const {
    const auto scaled = static_cast<int64_t>(slope * x) >> 32;
    return static_cast<uint64_t>(scaled) + intercept;
  }

  // Fits a line over ys (at least one value) such that every residual
  // ys[x] - eval(x) is non-negative and at most the spread of the offsets:
  // the slope joins the first and last value (0 when they differ by 2^32 or
  // more, or for a single value, whose line is then 0, 0), the intercept is
  // the lowest offset.
  static Line train(std::span<const uint64_t> ys);

  size_t num_bytes() const;
  void serialize(std::vector<uint8_t>& out) const;
  // Reads slope then intercept from the front of `data`, advancing it.
  // Error: IoError InvalidData "Reach end of buffer while reading VInt".
  [[nodiscard]] static IoResult<Line> deserialize(std::span<const uint8_t>& data);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace quorlin
