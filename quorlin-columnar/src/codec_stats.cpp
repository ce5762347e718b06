/*
 * Computes per-column statistics (minimum, maximum, gcd and row count) and stores them as four
 * vints. StatsCollector takes values one at a time and tracks min and max. It also tracks the gcd
 * of every value's distance from the first value, using a GcdDivider to test divisibility cheaply,
 * and finish() packages the result as ColumnStats. On disk the maximum is replaced by the
 * amplitude, and deserialize rebuilds it as min + gcd * amplitude.
 */
#include "quorlin/columnar/codec_stats.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

size_t ColumnStats::num_bytes() const {
  // Sums the same four vints, in the same order, that serialize writes, so the result equals the
  // exact serialized length.
  return vint_len(min_value) + vint_len(gcd) + vint_len(amplitude()) + vint_len(num_rows);
}

void ColumnStats::serialize(std::vector<uint8_t>& out) const {
  write_vint(min_value, out);
  write_vint(gcd, out);
  write_vint(amplitude(), out);
  write_vint(num_rows, out);
}

IoResult<ColumnStats> ColumnStats::deserialize(std::span<const uint8_t>& data) {
  ColumnStats stats;
  stats.min_value = QUORLIN_TRY(read_vint(data));
  stats.gcd = QUORLIN_TRY(read_vint(data));
  // A zero gcd is rejected before it is used to rebuild max_value, where it would make every
  // amplitude collapse to min_value.
  if (stats.gcd == 0) return std::unexpected(IoError(IoErrorKind::InvalidData, "GCD of 0 is forbidden"));
  const uint64_t amplitude = QUORLIN_TRY(read_vint(data));
  // Example: min 10, gcd 5, amplitude 3 gives max_value 25.
  stats.max_value = stats.min_value + stats.gcd * amplitude;
  // The row count is truncated to 32 bits.
  stats.num_rows = static_cast<uint32_t>(QUORLIN_TRY(read_vint(data)));
  return stats;
}

// With s = floor(log2 d), m = ceil(2^(64+s) / d) fits in 64 bits when the
// rounding error d - r stays below 2^s; otherwise the 65-bit magic is used
// through the add-and-halve form, whose intermediate never overflows.
GcdDivider::GcdDivider(uint64_t divisor) : divisor_(divisor) {
  QUORLIN_ASSERT(divisor >= 1);
  // shift_ = floor(log2 d); for d = 12, bit_width is 4, so shift_ is 3.
  shift_ = static_cast<uint32_t>(std::bit_width(divisor) - 1);
  // A power-of-two divisor needs no magic number; dividing is a plain right shift by shift_.
  if (std::has_single_bit(divisor)) {
    strategy_ = Strategy::Shift;
    return;
  }
  using u128 = unsigned __int128;
  const u128 power = u128{1} << (64 + shift_);
  // For d = 3 (s = 1): 2^65 / 3 gives quotient 12297829382473034410 and remainder 2. Since d - r =
  // 1 < 2, the magic is quotient + 1.
  const auto quotient = static_cast<uint64_t>(power / divisor);
  const auto reminder = static_cast<uint64_t>(power - u128{quotient} * divisor);
  // The remainder cannot be zero here, because d is not a power of two and so cannot divide
  // 2^(64+s).
  QUORLIN_ASSERT(reminder > 0 && reminder < divisor);
  if (divisor - reminder < (uint64_t{1} << shift_)) {
    magic_ = quotient + 1;
    strategy_ = Strategy::MultiplyShift;
    return;
  }
  // floor(2^(65+s) / d) = 2q + (2r >= d), computed without 2^128.
  const uint64_t doubled = 2 * quotient + (u128{reminder} * 2 >= divisor ? 1 : 0);
  magic_ = doubled + 1;
  strategy_ = Strategy::MultiplyAddShift;
}

// The first value seeds min, max and the reference point. Later values feed |value - first| into
// the gcd, because the gcd of differences from one element equals the gcd of all pairwise
// differences.
void StatsCollector::collect(uint64_t value) {
  ++count_;
  if (!first_) {
    first_ = value;
    min_value_ = value;
    max_value_ = value;
    return;
  }
  min_value_ = std::min(min_value_, value);
  max_value_ = std::max(max_value_, value);
  const uint64_t diff = value > *first_ ? value - *first_ : *first_ - value;
  // A value equal to the first adds nothing to the gcd.
  if (diff == 0) return;
  if (!gcd_) {
    gcd_.emplace(diff);
    return;
  }
  const uint64_t gcd = gcd_->divisor();
  // The gcd stays unchanged when it is already 1 or already divides diff. Example: with first 10,
  // value 16 sets the gcd to 6, and value 19 gives 9, which 6 does not divide, so the gcd becomes
  // 3.
  if (gcd == 1 || gcd_->divide(diff) * gcd == diff) return;
  // A new GcdDivider is built only when the gcd actually shrinks, which keeps recomputation of the
  // magic rare.
  gcd_.emplace(std::gcd(diff, gcd));
}

// With fewer than two distinct values no gcd was ever set, and 1 is reported. The row count is
// truncated to 32 bits.
ColumnStats StatsCollector::finish() const {
  return ColumnStats{
      .gcd = gcd_ ? gcd_->divisor() : 1,
      .min_value = min_value_,
      .max_value = max_value_,
      .num_rows = static_cast<uint32_t>(count_),
  };
}

}  // namespace quorlin
