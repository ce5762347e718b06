/*
 * Collects values in a 64-bit staging word and writes it out as 8 little-endian bytes each time it
 * fills, so a value can be split across two words. Flushing writes only the bytes that hold
 * pending bits, then resets the word.
 */
#include "quorlin/bitpacker/bit_packer.h"

#include <bit>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

void append_le64(uint64_t word, size_t num_bytes, std::vector<uint8_t>& output) {
  for (size_t i = 0; i < num_bytes; ++i) output.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

}  // namespace

uint8_t compute_num_bits(uint64_t max_value) {
  const auto bits = static_cast<uint8_t>(std::bit_width(max_value));
  // For example, a maximum of 255 gives 8, while a maximum of 2^56 has bit width 57 and so becomes
  // 64.
  return bits <= 7 * 8 ? bits : 64;
}

void BitPacker::write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& output) {
  QUORLIN_ASSERT(num_bits <= 64);
  // value >> 64 would be undefined, so width 64 skips the range check.
  QUORLIN_ASSERT(num_bits == 64 || value >> num_bits == 0);
  if (num_bits == 0) return;
  const uint32_t total = mini_buffer_written_ + num_bits;
  // Value bits shifted past bit 63 are lost here and are taken back from value a few lines below.
  mini_buffer_ |= value << mini_buffer_written_;
  if (total < 64) {
    mini_buffer_written_ = total;
    return;
  }
  append_le64(mini_buffer_, 8, output);
  // The bits of value that did not fit; none when the word ended exactly.
  mini_buffer_ = total == 64 ? 0 : value >> (64 - mini_buffer_written_);
  mini_buffer_written_ = total - 64;
}

void BitPacker::flush(std::vector<uint8_t>& output) {
  // Rounds up to whole bytes: 13 pending bits write 2 bytes.
  append_le64(mini_buffer_, (mini_buffer_written_ + 7) / 8, output);
  mini_buffer_ = 0;
  mini_buffer_written_ = 0;
}

}  // namespace quorlin
