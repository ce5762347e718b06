// BitUnpacker: random and batch access to an array of fixed-width unsigned
// integers, the packed form used by columns and block addresses.
//
// Byte layout of an array of width w: value i occupies bits i·w .. i·w + w - 1
// of the byte sequence, bit k being bit (k mod 8) of byte k / 8 (least
// significant bit first). No header, no padding after the last value. The bit
// address i·w is a u32, so an array holds at most 2^32 bits; writers keep
// arrays below that. BitPacker (bit_packer.h) writes this layout.
//
// Widths 0..56 and 64 are readable: a value of up to 56 bits starting at any
// bit of a byte fits in one 8-byte window, and a 64-bit value always starts on
// a byte boundary.
//
// Immutable; share freely between threads. The data is borrowed per call.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace quorlin {

class BitUnpacker {
 public:
  // Precondition: num_bits <= 56 or num_bits == 64; otherwise panics with
  // "assertion failed: num_bits <= 7 * 8 || num_bits == 64".
  explicit BitUnpacker(uint32_t num_bits);

  uint32_t num_bits() const { return num_bits_; }
  // The low num_bits bits set (all 64 for width 64).
  uint64_t mask() const { return mask_; }

  // Value `index` of the array `data`. One unaligned 8-byte load while 8 bytes
  // remain from the value's first byte; the last few values go through a
  // zero-padded copy, so arrays need no trailing padding. Precondition: the
  // value's first byte is not past the end of data (panics).
  uint64_t get(uint32_t index, std::span<const uint8_t> data) const {
    const uint32_t addr = index * num_bits_;
    const uint32_t byte = addr >> 3;
    const uint32_t shift = addr & 7;
    if (size_t{byte} + 8 <= data.size()) {
      uint64_t word;
      std::memcpy(&word, data.data() + byte, sizeof word);
      return (from_le(word) >> shift) & mask_;
    }
    return get_slow_path(byte, shift, data);
  }

  // output[i] = get(start + i) for every i. Precondition: width <= 32 and the
  // values lie within data, i.e. ceil(width·(start + n) / 8) <= data.size();
  // otherwise panics with "Requested index is out of bounds.". Runs of 32
  // values are decoded at once; nothing is allocated.
  void get_batch(uint32_t start, std::span<const uint8_t> data, std::span<uint32_t> output) const;

  // Replaces `output` with the row ids r, first <= r < last, in increasing
  // order, whose value get(r) lies within low..=high. For widths up to 32 the
  // list is reused as the decoding buffer (it grows to last - first entries).
  // Precondition: the rows lie within data (as for get_batch).
  void filter_row_ids_in_range(uint64_t low, uint64_t high, uint32_t first, uint32_t last,
                               std::span<const uint8_t> data, std::vector<uint32_t>& output) const;

 private:
  static uint64_t from_le(uint64_t word);
  uint64_t get_slow_path(uint32_t byte, uint32_t shift, std::span<const uint8_t> data) const;

  uint64_t mask_;
  uint32_t num_bits_;
};

inline uint64_t BitUnpacker::from_le(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

}  // namespace quorlin
