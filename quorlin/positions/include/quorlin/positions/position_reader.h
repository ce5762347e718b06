// PositionReader: decodes the position record of one term (layout in
// position_serializer.h) on demand, one 128-value block at a time.
//
// Reads are built for increasing offsets: the decoded block and the skipped
// prefix are kept, so a cursor walking the term's documents decodes each
// block once. A smaller offset restarts from the record's start.
//
// The record is untrusted: open checks the block count, every bit width and
// the packed length once; afterwards no read goes outside the record. A tail
// that ends early reads as zeros.
//
// One cursor per postings cursor, single-threaded; the bytes are shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "quorlin/bitpacker/block_codec.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

class PositionReader {
 public:
  // Errors: IoError InvalidData "Reach end of buffer while reading VInt" for a
  // block count cut short; DataCorrupted for a block count past the record, a
  // bit width over 32 or packed blocks longer than the record.
  [[nodiscard]] static Result<PositionReader> open(SharedBytes record);

  // An upper bound of the number of deltas in the record (each tail VInt takes
  // at least one byte): a larger request can only come from damaged data.
  uint64_t max_num_values() const {
    const size_t packed_end = data_start_ + packed_len_;
    return 128 * uint64_t{num_widths_} + (record_.len() - packed_end);
  }

  // Writes to `output` the output.size() deltas from index `offset` of the
  // term's delta stream.
  void read(uint64_t offset, std::span<uint32_t> output);

 private:
  static constexpr uint64_t kNoBlock = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  PositionReader(SharedBytes record, size_t widths_start, size_t num_widths, size_t data_start, size_t packed_len)
      : record_(std::move(record)),
        widths_start_(widths_start),
        num_widths_(num_widths),
        data_start_(data_start),
        packed_len_(packed_len) {}

  // Drops `n` full blocks from the front of the remaining record.
  void skip_blocks(uint64_t n);
  // Decodes the r-th block after the anchor.
  void load_block(uint64_t r);
  void decode_tail(size_t byte_pos);

  SharedBytes record_;
  size_t widths_start_;  // first bit width in record_
  size_t num_widths_;
  size_t data_start_;  // first packed byte in record_
  size_t packed_len_;  // bytes of the full blocks
  // Remaining part: widths from widths_start_ + width_pos_, data from data_start_ + data_pos_.
  size_t width_pos_ = 0;
  size_t data_pos_ = 0;
  uint64_t anchor_offset_ = 0;
  uint64_t block_offset_ = kNoBlock;
  BlockCodec codec_;
  alignas(16) std::array<uint32_t, kCompressionBlockSize> block_{};
};

}  // namespace quorlin
