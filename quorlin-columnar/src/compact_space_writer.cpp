// Compact-space value writer. Byte layout: compact_space_writer.h.
//
// Codes go into a 64-bit accumulator; each full word leaves as 8 bytes and
// the last partial one as ceil(bits / 8) bytes, so the code run carries no
// padding and the footer follows it directly.
#include "quorlin/columnar/compact_space_writer.h"

#include <array>
#include <bit>

#include "compact_space_vint.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

namespace {

// Returns the word's bytes least significant first on any host, so the code run reads the same on
// little- and big-endian machines; e.g. 0x0102 gives 02 01 00 00 00 00 00 00.
std::array<uint8_t, 8> le_bytes(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return std::bit_cast<std::array<uint8_t, 8>>(word);
}

}  // namespace

CompactSpaceValuesWriter::CompactSpaceValuesWriter(ByteSink& output, uint32_t num_vals, const CompactSpace& space)
    : output_(&output), space_(&space), num_vals_(num_vals) {
  const std::span<const CoveredRange> ranges = space.ranges();
  QUORLIN_ASSERT_MSG(!ranges.empty(), "could not convert max value to compact space");
  const auto max_code = space.value_to_code(ranges.back().value_end);
  QUORLIN_ASSERT_MSG(max_code.has_value(), "could not convert max value to compact space");
  QUORLIN_ASSERT(*max_code == space.amplitude());
  // The largest code is the last range's end, which equals the amplitude, so num_bits is its bit
  // width; e.g. amplitude 5 (binary 101) gives 32 - 29 = 3 bits per code.
  num_bits_ = static_cast<uint32_t>(32 - std::countl_zero(*max_code));

  // The header is num_vals as a VInt, then codec byte 1, which U128Header::deserialize demands.
  // The result is dropped here, but write() keeps a failure in error_, so the first push or finish
  // reports it.
  std::vector<uint8_t> header;
  write_vint_u32(num_vals, header);
  header.push_back(1);
  (void)write(header);
}

// Latches the first sink error: every later write, push and finish returns that error without
// touching the sink again.
IoResult<void> CompactSpaceValuesWriter::write(std::span<const uint8_t> bytes) {
  if (error_) return std::unexpected(*error_);
  auto written = output_->write(bytes);
  if (!written) error_ = written.error();
  return written;
}

IoResult<void> CompactSpaceValuesWriter::push(U128 value) {
  if (error_) return std::unexpected(*error_);
  const auto code = space_->value_to_code(value);
  // A value outside the covered ranges has no code; the error is latched, so all later pushes and
  // finish fail too.
  if (!code) {
    error_ = IoError(IoErrorKind::InvalidData, "Could not convert value to compact_space. This is a bug.");
    return std::unexpected(*error_);
  }
  QUORLIN_ASSERT(pushed_ < num_vals_);
  ++pushed_;
  const uint64_t bits = *code;
  // The code goes in at the current bit offset; the part that overflows past bit 63 is lost here
  // and taken again from `bits` below.
  accumulator_ |= bits << accumulated_bits_;
  accumulated_bits_ += num_bits_;
  if (accumulated_bits_ >= 64) {
    QUORLIN_TRY(write(le_bytes(accumulator_)));
    accumulated_bits_ -= 64;
    // The code's bits that did not fit start the next word.
    const uint32_t consumed = num_bits_ - accumulated_bits_;
    // e.g. num_bits 20 with 60 bits held: 80 bits, one word leaves, 16 remain, consumed = 4, so
    // bits >> 4 (the code's top 16 bits) starts the next word. The guard keeps the shift defined.
    accumulator_ = consumed >= 64 ? 0 : bits >> consumed;
  }
  return {};
}

IoResult<void> CompactSpaceValuesWriter::finish() {
  if (error_) return std::unexpected(*error_);
  QUORLIN_ASSERT(pushed_ == num_vals_);
  // Only the bytes holding leftover bits are written; e.g. 12 bits left gives (12 + 7) / 8 = 2
  // bytes.
  if (accumulated_bits_ > 0) {
    const auto bytes = le_bytes(accumulator_);
    QUORLIN_TRY(write(std::span(bytes).first((accumulated_bits_ + 7) / 8)));
  }
  const std::span<const CoveredRange> ranges = space_->ranges();
  // The footer opens with eight zero flag bytes, which the reader skips.
  std::vector<uint8_t> footer(8, 0);
  // The stored min and max are the first range's start and last range's end, not the smallest and
  // largest pushed values.
  detail::write_vint128(ranges.front().value_start, footer);
  detail::write_vint128(ranges.back().value_end, footer);
  detail::write_vint128(num_vals_, footer);
  footer.push_back(static_cast<uint8_t>(num_bits_));
  write_vint(ranges.size(), footer);
  // Each range is stored as its start's distance from the previous range's end, then its length
  // minus one, the first measured from 0; e.g. [10,20] and [30,35] give 10, 10, 10, 5.
  U128 previous_end = 0;
  for (const CoveredRange& range : ranges) {
    detail::write_vint128(range.value_start - previous_end, footer);
    detail::write_vint128(range.value_end - range.value_start, footer);
    previous_end = range.value_end;
  }
  // The footer length, which does not count these 4 bytes, is appended little-endian so the reader
  // finds it in the column's last 4 bytes.
  const auto footer_len = static_cast<uint32_t>(footer.size());
  for (int i = 0; i < 4; ++i) footer.push_back(static_cast<uint8_t>(footer_len >> (8 * i)));
  QUORLIN_TRY(write(footer));
  return {};
}

namespace {

// Sizes the writer to the span and pushes every value in order, stopping at the first error, so
// finish runs only after all pushes succeed.
template <typename Value>
IoResult<void> write_all(ByteSink& output, std::span<const Value> values, const CompactSpace& space) {
  CompactSpaceValuesWriter writer(output, static_cast<uint32_t>(values.size()), space);
  for (const Value& value : values) QUORLIN_TRY(writer.push(value));
  return writer.finish();
}

}  // namespace

IoResult<void> write_compact_space_values(ByteSink& output, std::span<const Ipv6Addr> values,
                                          const CompactSpace& space) {
  return write_all(output, values, space);
}

IoResult<void> write_compact_space_values(ByteSink& output, std::span<const U128> values,
                                          const CompactSpace& space) {
  return write_all(output, values, space);
}

}  // namespace quorlin
