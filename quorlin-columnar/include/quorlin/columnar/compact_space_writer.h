// Writing the values of an IP-address column as compact-space codes. The
// column writer and the column merge both write IP-address values through
// here; compact_space_reader.h reads them back.
//
// Byte layout (integers little-endian; VInt the engine's VInt; VInt128 the
// same encoding of a 128-bit number, at most 19 bytes):
//   VInt     num_vals
//   u8       codec, always 1 (compact space)
//   codes    num_vals codes of num_bits bits each, least significant bit
//            first, exactly ceil(num_vals * num_bits / 8) bytes
//   footer:  u64 flags (0) | VInt128 min_value | VInt128 max_value |
//            VInt128 num_vals | u8 num_bits | VInt num_ranges |
//            per range VInt128 (value_start - previous value_end),
//            VInt128 (value_end - value_start); previous value_end starts at 0
//   u32      footer_len: the bytes of the footer
// compact_start is not stored: readers renumber the ranges from 1.
// Format page: docs/formats/columnar.md.
//
// One thread; the sink is borrowed and must outlive the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/compact_space.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Streams the codes of one column: construct (writes the header), push each
// value in column order, then finish (writes the footer).
class CompactSpaceValuesWriter {
 public:
  // `space` must have been built from exactly the values that will be
  // pushed; it is borrowed until finish. min_value and max_value are the
  // first range's start and the last range's end (0 and 0 for the space of
  // an empty column). Writes num_vals and the codec byte.
  CompactSpaceValuesWriter(ByteSink& output, uint32_t num_vals, const CompactSpace& space);
  CompactSpaceValuesWriter(const CompactSpaceValuesWriter&) = delete;
  CompactSpaceValuesWriter& operator=(const CompactSpaceValuesWriter&) = delete;

  // Error of the constructor's header write, if any; later calls return it.
  // Errors of push: InvalidData "Could not convert value to compact_space.
  // This is a bug." for a value outside the space; the sink's.
  [[nodiscard]] IoResult<void> push(U128 value);
  [[nodiscard]] IoResult<void> push(const Ipv6Addr& value) { return push(ip_to_u128(value)); }
  // Writes the last code bits, the footer and its length. Precondition:
  // exactly num_vals values were pushed (panics otherwise). Errors: the
  // sink's, or the first error of an earlier call.
  [[nodiscard]] IoResult<void> finish();

  // Bits of each code: those of the largest code (at least 1).
  uint32_t num_bits() const { return num_bits_; }

 private:
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes);

  ByteSink* output_;
  const CompactSpace* space_;
  uint32_t num_vals_;
  uint32_t pushed_ = 0;
  uint32_t num_bits_ = 0;
  uint64_t accumulator_ = 0;
  uint32_t accumulated_bits_ = 0;
  std::optional<IoError> error_;
};

// Writes the whole column: header, codes of `values` in order, footer.
// `space` must come from build_compact_space over the distinct values of
// `values`. Errors: as CompactSpaceValuesWriter; what was written stays.
[[nodiscard]] IoResult<void> write_compact_space_values(ByteSink& output, std::span<const Ipv6Addr> values,
                                                        const CompactSpace& space);
// The same with the values as their 128-bit numbers.
[[nodiscard]] IoResult<void> write_compact_space_values(ByteSink& output, std::span<const U128> values,
                                                        const CompactSpace& space);

}  // namespace quorlin
