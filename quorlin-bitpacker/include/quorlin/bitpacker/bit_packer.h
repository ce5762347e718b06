// BitPacker: appends unsigned integers at a fixed bit width to a byte buffer,
// in the layout BitUnpacker reads (value bits least significant first, values
// back to back, no header). Used by the writers of columns and block addresses.
//
// One writer per buffer; not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace quorlin {

// Width to give BitPacker and BitUnpacker for values up to `max_value`: its
// number of significant bits (0 for 0), except that 57..63 become 64, the
// widths BitUnpacker cannot read from one 8-byte window.
uint8_t compute_num_bits(uint64_t max_value);

class BitPacker {
 public:
  BitPacker() = default;

  // Appends `value` at width `num_bits` (0..64). Full 8-byte words go to
  // `output` as they fill. Precondition: value < 2^num_bits (panics).
  void write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& output);

  // Appends the pending bits as whole bytes, the last one padded with zero
  // bits; the next value starts on a byte boundary.
  void flush(std::vector<uint8_t>& output);

  // Ends the array: flushes. Nothing follows the last byte that holds a value
  // bit; BitUnpacker needs no padding.
  void close(std::vector<uint8_t>& output) { flush(output); }

 private:
  uint64_t mini_buffer_ = 0;
  uint32_t mini_buffer_written_ = 0;  // bits pending in mini_buffer_, 0..63
};

}  // namespace quorlin
