// Reading the values of an IP-address column (layout in
// compact_space_writer.h): CompactSpaceReader yields the addresses, and
// CompactCodeView the codes as u64 numbers in value order (the form in which
// the fast-field accessor opens IP-address columns). Both are ColumnValues
// readers (column_values.h) with the interface's own batch and iterator
// forms; a value-range query maps its two bounds to codes once and filters
// the packed codes without decoding any value.
//
// Every length read from the bytes is checked at open: damage gives an
// IoError, never a read outside the column's bytes. Immutable after opening;
// any number of threads may read at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorlin/bitpacker/bit_unpacker.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/compact_space.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/schema/ip_addr.h"

namespace quorlin {

// The two fields in front of a 128-bit column's values.
struct U128Header {
  uint32_t num_vals = 0;
  uint8_t codec = 0;  // 1: compact space, the only codec

  // Reads VInt num_vals (its low 32 bits) and the codec byte from the front
  // of `bytes` and advances past them. Errors: InvalidData "Reach end of
  // buffer while reading VInt"; UnexpectedEof "failed to fill whole buffer"
  // when the codec byte is missing; InvalidData "Unknown code `N.`" for a
  // codec other than 1.
  [[nodiscard]] static IoResult<U128Header> deserialize(std::span<const uint8_t>& bytes);
};

class CompactSpaceReader final : public ColumnValues<Ipv6Addr> {
 private:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  CompactSpaceReader(Passkey, SharedBytes data, CompactSpace space, U128 min_value, U128 max_value,
                     uint32_t num_vals, uint32_t num_bits);

  // Opens `bytes`: everything after the header up to the end of the
  // column's values (codes, footer, footer length). The reader shares them.
  // Errors: UnexpectedEof "failed to fill whole buffer" for a footer shorter
  // than its 8 flag bytes or without a num_bits byte; InvalidData "Reach end
  // of buffer while reading VInt" for a VInt or VInt128 running past the
  // footer; InvalidData for fewer than 4 bytes, a footer length past the
  // bytes, codes that do not fit before the footer, a code width above 32,
  // ranges that overlap or wrap or hold more than 2^32 - 1 values, or a
  // min or max value outside the ranges.
  [[nodiscard]] static IoResult<std::shared_ptr<const CompactSpaceReader>> open(SharedBytes bytes);

  Ipv6Addr get_val(uint32_t row) const override { return ip_from_u128(value_of_row(row)); }
  // The rows of [row_start, row_end) (cut at num_vals) whose address lies in
  // [low, high], ascending.
  void get_row_ids_for_value_range(Ipv6Addr low, Ipv6Addr high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override {
    rows_in_value_range(ip_to_u128(low), ip_to_u128(high), row_start, row_end, row_ids);
  }
  Ipv6Addr min_value() const override { return ip_from_u128(min_value_); }
  Ipv6Addr max_value() const override { return ip_from_u128(max_value_); }
  uint32_t num_vals() const override { return num_vals_; }

  // The stored code of row `row`, and its value as a number. No writer
  // stores code 0; a damaged one reads as the first covered value rather
  // than stopping the thread.
  uint32_t code_of_row(uint32_t row) const {
    return static_cast<uint32_t>(unpacker_.get(row, data_.as_slice()));
  }
  U128 value_of_row(uint32_t row) const {
    const uint32_t code = code_of_row(row);
    return space_.code_to_value(code == 0 ? 1 : code);
  }
  void rows_in_value_range(U128 low, U128 high, uint32_t row_start, uint32_t row_end,
                           std::vector<uint32_t>& row_ids) const;

  const CompactSpace& space() const { return space_; }
  U128 min_u128() const { return min_value_; }
  U128 max_u128() const { return max_value_; }
  uint32_t num_bits() const { return unpacker_.num_bits(); }

 private:
  // Codes first, the footer after them: near the last codes the unpacker's
  // 8-byte loads stay inside these bytes.
  SharedBytes data_;
  BitUnpacker unpacker_;
  CompactSpace space_;
  U128 min_value_;
  U128 max_value_;
  uint32_t num_vals_;
};

// The codes of a CompactSpaceReader as u64 values: code order is value
// order, so this is a monotonic u64 image of the column. Shares the reader.
class CompactCodeView final : public ColumnValues<uint64_t> {
 public:
  explicit CompactCodeView(std::shared_ptr<const CompactSpaceReader> reader);

  uint64_t get_val(uint32_t row) const override { return reader_->code_of_row(row); }
  // The bounds are clamped to the codes that exist, 1 ..= amplitude (none
  // match when nothing is left), turned into values, and the reader's range
  // query runs on them.
  void get_row_ids_for_value_range(uint64_t low, uint64_t high, uint32_t row_start, uint32_t row_end,
                                   std::vector<uint32_t>& row_ids) const override;
  // The codes of the reader's min_value and max_value (checked covered at
  // open).
  uint64_t min_value() const override { return min_code_; }
  uint64_t max_value() const override { return max_code_; }
  uint32_t num_vals() const override { return reader_->num_vals(); }

  const std::shared_ptr<const CompactSpaceReader>& reader() const { return reader_; }

 private:
  std::shared_ptr<const CompactSpaceReader> reader_;
  uint64_t min_code_;
  uint64_t max_code_;
};

// Opens `bytes` (after the header) as a CompactSpaceReader; see
// CompactSpaceReader::open.
[[nodiscard]] inline IoResult<std::shared_ptr<const CompactSpaceReader>> open_compact_space_values(
    SharedBytes bytes) {
  return CompactSpaceReader::open(std::move(bytes));
}

// Opens the values part of an IP-address column, header included: the
// column's bytes between its index and the trailing index length. Errors:
// U128Header::deserialize's, then CompactSpaceReader::open's.
[[nodiscard]] IoResult<std::shared_ptr<const CompactSpaceReader>> open_compact_space_column_values(
    const SharedBytes& bytes);

}  // namespace quorlin
