/*
 * Walks the skip entries of one postings record block by block. It tracks the current packed
 * block's byte offset and position offset, its last doc, and the doc and frequency widths and
 * block-wand data read from its entry. The constructor reads an entry only when the term has at
 * least kCompressionBlockSize docs; otherwise the reader starts on the tail, with last doc
 * TERMINATED. Each advance moves the offsets past the current packed block, then reads the next
 * entry while a full block remains. terminate jumps straight to the end state.
 */
#include "quorlin/postings/skip_reader.h"

#include "quorlin/bitpacker/block_codec.h"
#include "quorlin/common/panic.h"

namespace quorlin {

SkipReader::SkipReader(std::span<const uint8_t> skip_data, uint32_t doc_freq, IndexRecordOption option)
    : data_(skip_data),
      option_(option),
      last_doc_in_block_(doc_freq >= kCompressionBlockSize ? 0 : TERMINATED),
      remaining_docs_(doc_freq) {
  // The tail count starts as every doc of the term; advance lowers it to what is left once the
  // packed blocks are passed.
  block_info_.tail_num_docs = doc_freq;
  if (doc_freq >= kCompressionBlockSize) read_entry();
}

void SkipReader::terminate() {
  data_ = {};
  last_doc_in_block_ = TERMINATED;
  remaining_docs_ = 0;
  byte_offset_ = kPastTheEnd;
  block_info_ = BlockInfo{};
}

void SkipReader::read_entry() {
  const size_t len = skip_entry_len(option_);
  // Cannot fail for data its creator checked; stays a cheap per-block guard.
  QUORLIN_ASSERT(data_.size() >= len);
  const uint8_t* p = data_.data();
  last_doc_in_block_ = load_u32_le(p);
  BlockInfo info;
  info.is_packed = true;
  info.doc_num_bits = p[4] & kDocWidthMask;
  info.strict_delta = (p[4] & kStrictDeltaFlag) != 0;
  uint8_t stored_tf = 0;
  switch (option_) {
    case IndexRecordOption::Basic:
      break;
    case IndexRecordOption::WithFreqs:
      info.tf_num_bits = p[5];
      info.block_wand_fieldnorm_id = p[6];
      stored_tf = p[7];
      break;
    case IndexRecordOption::WithFreqsAndPositions:
      info.tf_num_bits = p[5];
      info.tf_sum = load_u32_le(p + 6);
      info.block_wand_fieldnorm_id = p[10];
      stored_tf = p[11];
      break;
  }
  // A stored 255 becomes the largest uint32_t; every smaller byte is taken as it is.
  info.block_wand_term_freq = stored_tf == 255 ? std::numeric_limits<uint32_t>::max() : stored_tf;
  block_info_ = info;
  data_ = data_.subspan(len);
}

void SkipReader::advance() {
  if (block_info_.is_packed) {
    // A packed block always holds kCompressionBlockSize docs, stored as a doc block followed by a
    // frequency block, so the offset moves past both; tf_sum is only read from entries that have
    // positions.
    remaining_docs_ -= kCompressionBlockSize;
    byte_offset_ += BlockCodec::compressed_block_size(block_info_.doc_num_bits) +
                    BlockCodec::compressed_block_size(block_info_.tf_num_bits);
    position_offset_ += block_info_.tf_sum;
  } else {
    // The tail is the only unpacked block, so stepping past it ends the reader.
    remaining_docs_ = 0;
    byte_offset_ = kPastTheEnd;
  }
  last_doc_in_previous_block_ = last_doc_in_block_;
  if (remaining_docs_ >= kCompressionBlockSize) {
    read_entry();
  } else {
    last_doc_in_block_ = TERMINATED;
    block_info_ = BlockInfo{};
    block_info_.tail_num_docs = remaining_docs_;
  }
}

}  // namespace quorlin
