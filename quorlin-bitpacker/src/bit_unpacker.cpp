/*
 * Reads fixed-width values from a little-endian bit stream with an 8-byte load per value, a
 * zero-padded copy near the end of the data, and 32-value block decoding for the aligned middle of
 * a batch. The range filter builds on the batch decoder: it decodes the rows into the output list
 * itself, then filters that list in place into row ids.
 */
#include "quorlin/bitpacker/bit_unpacker.h"

#include <algorithm>

#include "quorlin/bitpacker/block32_codec.h"
#include "quorlin/bitpacker/filter_vec.h"
#include "quorlin/common/panic.h"

namespace quorlin {

BitUnpacker::BitUnpacker(uint32_t num_bits) {
  QUORLIN_ASSERT(num_bits <= 7 * 8 || num_bits == 64);
  num_bits_ = num_bits;
  // A shift by 64 is undefined, so width 64 gets its all-ones mask directly; width 0 gives mask 0,
  // so every value reads as 0.
  mask_ = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
}

uint64_t BitUnpacker::get_slow_path(uint32_t byte, uint32_t shift, std::span<const uint8_t> data) const {
  // byte == data.size() is allowed: it happens when earlier values end exactly at the last byte,
  // and the value then reads as 0.
  QUORLIN_ASSERT(byte <= data.size());
  uint64_t word = 0;
  const size_t available = data.size() - byte;
  // Only the bytes that exist are copied; the rest of the word stays zero, which stands in for the
  // absent padding.
  if (available > 0) std::memcpy(&word, data.data() + byte, std::min(available, sizeof word));
  return (from_le(word) >> shift) & mask_;
}

void BitUnpacker::get_batch(uint32_t start, std::span<const uint8_t> data, std::span<uint32_t> output) const {
  QUORLIN_ASSERT(num_bits_ <= 32);
  // In 64 bits, so that a request running past 2^32 bits cannot wrap around
  // and pass.
  const uint64_t end_bit = (uint64_t{start} + output.size()) * num_bits_;
  // Example: width 7, start 3 and 10 outputs end at bit 91, so ceil(91/8) = 12 bytes are needed.
  QUORLIN_ASSERT_MSG((end_bit + 7) / 8 <= data.size(), "Requested index is out of bounds.");
  if (num_bits_ == 0) {
    std::fill(output.begin(), output.end(), 0);
    return;
  }
  const size_t n = output.size();
  // One by one up to the next multiple of 8, where a value starts on a byte
  // boundary and 32 values fill exactly 4·width bytes.
  const size_t ramp = 8 - start % 8;
  size_t i = 0;
  // Blocks are used only if at least one whole block fits after the ramp. When start is already a
  // multiple of 8, ramp is 8, not 0, so 8 values are still read one by one.
  if (n >= ramp + kBlock32Size) {
    for (; i < ramp; ++i) output[i] = static_cast<uint32_t>(get(static_cast<uint32_t>(start + i), data));
    for (; n - i >= kBlock32Size; i += kBlock32Size) {
      // start + i is a multiple of 8 here, so the bit address is a whole number of bytes for any
      // width.
      const uint64_t bit = (uint64_t{start} + i) * num_bits_;
      unpack_block32(data.subspan(bit / 8), output.subspan(i).first<kBlock32Size>(),
                     static_cast<uint8_t>(num_bits_));
    }
  }
  // The tail after the last whole block, or the whole request when it is too short for blocks.
  for (; i < n; ++i) output[i] = static_cast<uint32_t>(get(static_cast<uint32_t>(start + i), data));
}

void BitUnpacker::filter_row_ids_in_range(uint64_t low, uint64_t high, uint32_t first, uint32_t last,
                                          std::span<const uint8_t> data, std::vector<uint32_t>& output) const {
  // Values wider than 32 bits do not fit the uint32 list used as a decode buffer, so these widths
  // are read row by row with get.
  if (num_bits_ > 32) {
    output.clear();
    for (uint32_t row = first; row < last; ++row) {
      const uint64_t value = get(row, data);
      if (low <= value && value <= high) output.push_back(row);
    }
    return;
  }
  // Decoded values are at most 2^32 - 1, so no row can match.
  if (low > UINT32_MAX) {
    output.clear();
    return;
  }
  // Clamping keeps the cast to uint32 from wrapping a large bound into a small one.
  high = std::min<uint64_t>(high, UINT32_MAX);
  // An empty or reversed range gives an empty list, and get_batch then decodes nothing.
  output.resize(last > first ? last - first : 0);
  get_batch(first, data, output);
  // The decoded values are replaced in place by the row ids first + i of the kept entries.
  filter_vec_in_place(static_cast<uint32_t>(low), static_cast<uint32_t>(high), first, output);
}

}  // namespace quorlin
