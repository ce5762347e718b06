/*
 * Decodes one term's position record on request: open checks the header once, then read copies
 * deltas out of one decoded 128-value block at a time. The anchor is the stream offset of the
 * first block not yet skipped, with width_pos_ and data_pos_ pointing at its bit width and packed
 * bytes, and block_offset_ names the block held in block_. read moves the anchor forward with
 * skip_blocks and decodes with load_block, so rising offsets never re-sum or re-decode earlier
 * blocks.
 */
#include "quorlin/positions/position_reader.h"

#include <algorithm>

#include "quorlin/common/vint.h"

namespace quorlin {

Result<PositionReader> PositionReader::open(SharedBytes record) {
  std::span<const uint8_t> cursor = record.as_slice();
  const uint64_t num_blocks = QUORLIN_TRY(read_vint(cursor));
  // Where the bit widths begin, just past the bytes the block-count VInt took.
  const size_t widths_start = record.len() - cursor.size();
  // Each width takes one byte, so more blocks than bytes left cannot fit; this also keeps
  // first(num_blocks) below inside the record.
  if (num_blocks > cursor.size()) {
    return std::unexpected(DataCorruption::comment_only("position block count past the end of the record"));
  }
  uint64_t packed_len = 0;
  for (uint8_t width : cursor.first(num_blocks)) {
    if (width > 32) return std::unexpected(DataCorruption::comment_only("position block bit width over 32"));
    packed_len += BlockCodec::compressed_block_size(width);
  }
  const size_t data_start = widths_start + num_blocks;
  // data_start is at most len here, so the subtraction cannot wrap; after this check every full
  // block lies inside the record, which load_block relies on.
  if (packed_len > record.len() - data_start) {
    return std::unexpected(DataCorruption::comment_only("position blocks past the end of the record"));
  }
  return PositionReader(std::move(record), widths_start, num_blocks, data_start, packed_len);
}

void PositionReader::skip_blocks(uint64_t n) {
  // Clamping keeps a skip past the last full block from running off the widths.
  n = std::min<uint64_t>(n, num_widths_ - width_pos_);
  const uint8_t* widths = record_.data() + widths_start_ + width_pos_;
  for (uint64_t i = 0; i < n; ++i) data_pos_ += BlockCodec::compressed_block_size(widths[i]);
  width_pos_ += n;
}

void PositionReader::load_block(uint64_t r) {
  const size_t remaining_widths = num_widths_ - width_pos_;
  const uint8_t* widths = record_.data() + widths_start_ + width_pos_;
  // Sums the sizes of blocks 0 to r-1, counting only the full blocks that remain, so r ==
  // remaining_widths lands on the tail's first byte.
  const uint64_t summed = std::min<uint64_t>(r, remaining_widths);
  size_t byte_pos = data_start_ + data_pos_;
  for (uint64_t i = 0; i < summed; ++i) byte_pos += BlockCodec::compressed_block_size(widths[i]);
  if (r < remaining_widths) {
    // open() checked every width and the packed length against the record.
    codec_.decompress(record_.as_slice().subspan(byte_pos), block_, widths[r]);
  } else if (r == remaining_widths) {
    decode_tail(byte_pos);
  } else {
    block_.fill(0);  // past the record: only a damaged TermInfo asks for this
  }
  block_offset_ = anchor_offset_ + 128 * r;
}

void PositionReader::decode_tail(size_t byte_pos) {
  const uint8_t* p = record_.data() + byte_pos;
  const uint8_t* end = record_.data() + record_.len();
  size_t n = 0;
  while (n < kCompressionBlockSize && p < end) {
    uint32_t value = 0;
    unsigned shift = 0;
    // One VInt ends at the byte with the high bit set (0x83 is 3) and may take at most
    // kMaxVIntU32Len bytes and never pass the record's end.
    const uint8_t* stop = std::min(end, p + kMaxVIntU32Len);
    bool done = false;
    while (p < stop) {
      const uint8_t byte = *p++;
      value |= static_cast<uint32_t>(byte & 0x7F) << shift;
      shift += 7;
      if (byte & 0x80) {
        done = true;
        break;
      }
    }
    if (!done) break;  // a VInt running off the record: stop there
    block_[n++] = value;
  }
  // Slots past the decoded tail values read as zeros.
  std::fill(block_.begin() + n, block_.end(), 0);
}

void PositionReader::read(uint64_t offset, std::span<uint32_t> output) {
  // An earlier offset rewinds to block 0 and forgets the decoded block.
  if (offset < anchor_offset_) {
    width_pos_ = 0;
    data_pos_ = 0;
    anchor_offset_ = 0;
    block_offset_ = kNoBlock;
  }
  // Example: with anchor 256 and a block loaded at 384, a read at 400 skips one block, moves the
  // anchor to 384 and reuses block_ without decoding. kNoBlock fails this test for any real
  // offset.
  if (offset >= block_offset_ && offset - block_offset_ < kCompressionBlockSize) {
    skip_blocks((block_offset_ - anchor_offset_) / kCompressionBlockSize);
    anchor_offset_ = block_offset_;
  } else {
    // Otherwise skip to the block holding offset: from anchor 0, offset 300 skips two blocks, sets
    // the anchor to 256 and decodes that block as r = 0, with in_block 44.
    skip_blocks((offset - anchor_offset_) / kCompressionBlockSize);
    anchor_offset_ = offset - offset % kCompressionBlockSize;
    load_block(0);
  }
  size_t in_block = offset % kCompressionBlockSize;
  uint64_t r = 0;
  while (!output.empty()) {
    const size_t n = std::min(output.size(), kCompressionBlockSize - in_block);
    std::copy_n(block_.begin() + in_block, n, output.begin());
    output = output.subspan(n);
    if (output.empty()) break;
    // Later blocks are decoded relative to the unchanged anchor, so a following read can skip up
    // to the last one.
    load_block(++r);
    in_block = 0;
  }
}

}  // namespace quorlin
