/*
 * Buffers one term's deltas into 128-value blocks, bit-packing each full block as soon as it fills
 * and keeping its width. On close_term the leftover values become VInts, and the header (block
 * count and widths) and the encoded bytes are written. All documents of a term share the blocks,
 * so write_position_deltas may be called any number of times before each close_term.
 */
#include "quorlin/positions/position_serializer.h"

#include <algorithm>

#include "quorlin/common/vint.h"

namespace quorlin {

namespace {
// Reserved once so encoded_ rarely reallocates as a term's blocks pile up; clear() keeps the
// capacity between terms.
constexpr size_t kInitialEncodedCapacity = 128000;
}  // namespace

PositionSerializer::PositionSerializer(TerminatingWrite& output) : output_(&output) {
  encoded_.reserve(kInitialEncodedCapacity);
}

void PositionSerializer::write_position_deltas(std::span<const uint32_t> deltas) {
  while (!deltas.empty()) {
    // Fills up to the end of the current block: 300 deltas into an empty block flush two full
    // blocks and leave 44 values buffered.
    const size_t n = std::min(deltas.size(), kCompressionBlockSize - block_len_);
    std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    block_len_ += n;
    deltas = deltas.subspan(n);
    if (block_len_ == kCompressionBlockSize) flush_block();
  }
}

void PositionSerializer::flush_block() {
  // Only close_term gets here with fewer than 128 values, which become the unpacked tail; an empty
  // block writes nothing.
  if (block_len_ == kCompressionBlockSize) {
    const uint8_t width = codec_.num_bits(block_);
    bit_widths_.push_back(width);
    const size_t at = encoded_.size();
    encoded_.resize(at + BlockCodec::compressed_block_size(width));
    codec_.compress(block_, std::span(encoded_).subspan(at), width);
  } else {
    for (size_t i = 0; i < block_len_; ++i) write_vint_u32(block_[i], encoded_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  // The block count and the bit widths go out in one write: most terms have
  // no full block, and a write costs more than these few bytes.
  header_.clear();
  write_vint(bit_widths_.size(), header_);
  header_.insert(header_.end(), bit_widths_.begin(), bit_widths_.end());
  for (std::span<const uint8_t> part : {std::span<const uint8_t>(header_), std::span<const uint8_t>(encoded_)}) {
    QUORLIN_TRY(output_->write_all(part));
    // Counted per part, so written_bytes() matches the sub-file length after each successful term.
    written_bytes_ += part.size();
  }
  bit_widths_.clear();
  encoded_.clear();
  return {};
}

}  // namespace quorlin
