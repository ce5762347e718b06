// Compact-space value reader. Byte layout: compact_space_writer.h.
//
// open() checks everything the read paths later rely on, so that they need
// no checks of their own: the codes fit before the footer, the code width is
// one the unpacker reads, the ranges are ascending, disjoint and numbered
// without wrapping, and the recorded min and max are covered (the code view
// reports their codes).
#include "quorlin/columnar/compact_space_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "compact_space_vint.h"
#include "quorlin/common/vint.h"

namespace quorlin {

namespace {

IoError invalid_data(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }
IoError fill_error() { return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

// The footer's fields, in the order they are stored.
struct Footer {
  U128 min_value = 0;
  U128 max_value = 0;
  uint32_t num_vals = 0;
  uint32_t num_bits = 0;
  std::vector<ValueRange128> ranges;
};

IoResult<Footer> read_footer(std::span<const uint8_t> bytes) {
  Footer footer;
  if (bytes.size() < 8) return std::unexpected(fill_error());
  bytes = bytes.subspan(8);  // flags, written 0 and ignored
  footer.min_value = QUORLIN_TRY(detail::read_vint128(bytes));
  footer.max_value = QUORLIN_TRY(detail::read_vint128(bytes));
  footer.num_vals = static_cast<uint32_t>(QUORLIN_TRY(detail::read_vint128(bytes)));
  if (bytes.empty()) return std::unexpected(fill_error());
  footer.num_bits = bytes[0];
  bytes = bytes.subspan(1);
  const uint64_t num_ranges = QUORLIN_TRY(read_vint(bytes));
  // Each range takes at least two bytes, which bounds the reservation.
  footer.ranges.reserve(std::min<uint64_t>(num_ranges, bytes.size() / 2));
  U128 previous_end = 0;
  U128 covered = 0;
  for (uint64_t i = 0; i < num_ranges; ++i) {
    const U128 start_delta = QUORLIN_TRY(detail::read_vint128(bytes));
    const U128 length = QUORLIN_TRY(detail::read_vint128(bytes));
    const U128 start = previous_end + start_delta;
    const U128 end = start + length;
    // Wrapping or touching ranges would break the binary searches' order.
    if (start < previous_end || end < start || (i > 0 && start == previous_end))
      return std::unexpected(invalid_data("Compact space ranges overlap or wrap"));
    // Codes are 32-bit: more covered values could not be numbered.
    covered += length + 1;
    if (length == kU128Max || covered > UINT32_MAX)
      return std::unexpected(invalid_data("Compact space covers more values than 32-bit codes number"));
    footer.ranges.push_back({start, end});
    previous_end = end;
  }
  return footer;
}

}  // namespace

IoResult<U128Header> U128Header::deserialize(std::span<const uint8_t>& bytes) {
  std::span<const uint8_t> cursor = bytes;
  U128Header header;
  header.num_vals = static_cast<uint32_t>(QUORLIN_TRY(read_vint(cursor)));
  if (cursor.empty()) return std::unexpected(fill_error());
  header.codec = cursor[0];
  if (header.codec != 1) return std::unexpected(invalid_data(fmt::format("Unknown code `{}.`", header.codec)));
  bytes = cursor.subspan(1);
  return header;
}

CompactSpaceReader::CompactSpaceReader(Passkey, SharedBytes data, CompactSpace space, U128 min_value,
                                       U128 max_value, uint32_t num_vals, uint32_t num_bits)
    : data_(std::move(data)),
      unpacker_(num_bits),
      space_(std::move(space)),
      min_value_(min_value),
      max_value_(max_value),
      num_vals_(num_vals) {}

IoResult<std::shared_ptr<const CompactSpaceReader>> CompactSpaceReader::open(SharedBytes bytes) {
  const std::span<const uint8_t> all = bytes.as_slice();
  if (all.size() < 4) return std::unexpected(invalid_data("Compact space values shorter than their footer length"));
  uint32_t footer_len = 0;
  for (int i = 0; i < 4; ++i) footer_len |= uint32_t{all[all.size() - 4 + i]} << (8 * i);
  const size_t before_len = all.size() - 4;
  if (footer_len > before_len) return std::unexpected(invalid_data("Compact space footer length past its bytes"));
  const size_t codes_len = before_len - footer_len;
  const Footer footer = QUORLIN_TRY(read_footer(all.subspan(codes_len, footer_len)));

  if (footer.num_bits > 32) return std::unexpected(invalid_data("Compact space codes wider than 32 bits"));
  if ((uint64_t{footer.num_vals} * footer.num_bits + 7) / 8 > codes_len)
    return std::unexpected(invalid_data("Compact space codes past their bytes"));
  CompactSpace space = CompactSpace::from_ranges(footer.ranges);
  if (!space.value_to_code(footer.min_value) || !space.value_to_code(footer.max_value))
    return std::unexpected(invalid_data("Compact space bounds outside its ranges"));
  return std::make_shared<const CompactSpaceReader>(Passkey(), std::move(bytes), std::move(space),
                                                    footer.min_value, footer.max_value, footer.num_vals,
                                                    footer.num_bits);
}

void CompactSpaceReader::rows_in_value_range(U128 low, U128 high, uint32_t row_start, uint32_t row_end,
                                             std::vector<uint32_t>& row_ids) const {
  const std::span<const CoveredRange> ranges = space_.ranges();
  if (high < low || ranges.empty()) return;
  row_end = std::min(row_end, num_vals_);
  const auto from = space_.value_to_code(low);
  const auto to = space_.value_to_code(high);
  // Both bounds in one gap: no value between them.
  if (!from && !to && from.error() == to.error()) return;
  // An uncovered bound moves inward to the nearest covered value.
  uint32_t code_from = 0;
  if (from) {
    code_from = *from;
  } else {
    // Above every range: nothing at or above low.
    if (from.error().next_range >= ranges.size()) return;
    code_from = ranges[from.error().next_range].compact_start;
  }
  uint32_t code_to = 0;
  if (to) {
    code_to = *to;
  } else {
    // Below every range: nothing at or below high.
    if (to.error().next_range == 0) return;
    const CoveredRange& below = ranges[to.error().next_range - 1];
    code_to = below.compact_start + static_cast<uint32_t>(below.value_end - below.value_start);
  }
  if (row_start >= row_end) return;
  unpacker_.filter_row_ids_in_range(code_from, code_to, row_start, row_end, data_.as_slice(), row_ids);
}

IoResult<std::shared_ptr<const CompactSpaceReader>> open_compact_space_column_values(const SharedBytes& bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  QUORLIN_TRY(U128Header::deserialize(cursor));
  return CompactSpaceReader::open(bytes.slice(bytes.len() - cursor.size(), bytes.len()));
}

CompactCodeView::CompactCodeView(std::shared_ptr<const CompactSpaceReader> reader) : reader_(std::move(reader)) {
  const CompactSpace& space = reader_->space();
  const auto min_code = space.value_to_code(reader_->min_u128());
  const auto max_code = space.value_to_code(reader_->max_u128());
  QUORLIN_ASSERT_MSG(min_code && max_code, "compact space min or max value is not covered");
  min_code_ = *min_code;
  max_code_ = *max_code;
}

void CompactCodeView::get_row_ids_for_value_range(uint64_t low, uint64_t high, uint32_t row_start,
                                                  uint32_t row_end, std::vector<uint32_t>& row_ids) const {
  // No value has code 0 or a code above the amplitude: clamping the bounds
  // keeps every code query answerable instead of stopping on them.
  const uint64_t amplitude = reader_->space().amplitude();
  low = std::max<uint64_t>(low, 1);
  high = std::min(high, amplitude);
  if (high < low) return;
  const CompactSpace& space = reader_->space();
  reader_->rows_in_value_range(space.code_to_value(static_cast<uint32_t>(low)),
                               space.code_to_value(static_cast<uint32_t>(high)), row_start, row_end, row_ids);
}

}  // namespace quorlin
