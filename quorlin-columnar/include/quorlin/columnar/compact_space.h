// CompactSpace: an order-preserving map from a sparse set of 128-bit values
// (IPv6 addresses read as big-endian numbers) to dense 32-bit codes.
//
// The value axis is cut into covered ranges that hold every value of a
// column; the gaps between them are dropped and the covered values are
// numbered from 1 in value order (code 0 is never given). The IP-address
// column writer and the column merge build a space with build_compact_space
// and write the codes with compact_space_writer.h; compact_space_reader.h
// opens them again.
//
// Immutable once built; share freely between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "quorlin/schema/ip_addr.h"

namespace quorlin {

// The 128-bit number of an IPv6 address (its 16 octets read big-endian).
using U128 = unsigned __int128;

inline constexpr U128 kU128Max = ~U128{0};

// The number of an address (its octets in network order), and back.
constexpr U128 ip_to_u128(const Ipv6Addr& addr) {
  U128 value = 0;
  for (const uint8_t octet : addr.octets()) value = (value << 8) | octet;
  return value;
}
constexpr Ipv6Addr ip_from_u128(U128 value) {
  std::array<uint8_t, 16> octets{};
  for (size_t i = 16; i-- > 0;) {
    octets[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return Ipv6Addr(octets);
}

// Significant bits of x: 128 minus its leading zeros (0 for 0).
int u128_bits(U128 x);

// An inclusive range of values [start, end].
struct ValueRange128 {
  U128 start = 0;
  U128 end = 0;
  friend bool operator==(const ValueRange128&, const ValueRange128&) = default;
};

// Values value_start..=value_end take the codes compact_start,
// compact_start + 1, ... (32-bit arithmetic).
struct CoveredRange {
  U128 value_start = 0;
  U128 value_end = 0;
  uint32_t compact_start = 0;
  friend bool operator==(const CoveredRange&, const CoveredRange&) = default;
};

// The answer for a value outside every covered range: the index of the
// first covered range that starts above it (the number of ranges when none).
struct UncoveredValue {
  size_t next_range = 0;
  friend bool operator==(const UncoveredValue&, const UncoveredValue&) = default;
};

class CompactSpace {
 public:
  CompactSpace() = default;
  // Numbers the ranges: the first gets compact_start 1, each next one
  // starts after the previous one's last code (32-bit, wrapping).
  // Precondition: the ranges are sorted, disjoint and end >= start (not
  // checked; the builder and the reader make them so).
  static CompactSpace from_ranges(std::span<const ValueRange128> ranges);

  std::span<const CoveredRange> ranges() const { return ranges_; }

  // The code of `value`, or where it would lie among the ranges.
  std::expected<uint32_t, UncoveredValue> value_to_code(U128 value) const;
  // The value of a code given by this space. Panics with "no covered range
  // holds compact code N" for code 0 or a space without ranges (a broken
  // invariant); a code past its range's end is not tested.
  U128 code_to_value(uint32_t code) const;
  // The largest code: the number of covered values (0 without ranges).
  uint32_t amplitude() const;

  friend bool operator==(const CompactSpace&, const CompactSpace&) = default;

 private:
  std::vector<CoveredRange> ranges_;
};

// Builds the space of a column. `distinct_values`: every distinct value of
// the column once, strictly ascending (precondition). `total_num_values`:
// the column's value count, duplicates included; it decides which inner
// gaps are worth cutting (36 per cut gap against one bit per value saved).
// An empty set gives the single covered range [0, 0]. Panics with
// "assertion failed: amplitude_bits <= 32" when the covered values need
// more than 32 bits even with every gap cut (impossible below 2^32 values).
CompactSpace build_compact_space(std::span<const U128> distinct_values, uint32_t total_num_values);

// The last step of the builder: the covered ranges are the complement of
// `removed_gaps` ([0, 0] when they cover everything). Panics with
// "overlapping or adjacent ranges detected" when, once sorted by start, a
// gap does not end before the next one starts.
CompactSpace finish_compact_space(std::vector<ValueRange128> removed_gaps);

}  // namespace quorlin
