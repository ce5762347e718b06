// SkipReader: walks the skip entries of one term (layout in
// skip_serializer.h), one 128-document block at a time, so that a seek
// decodes only the block it lands on.
//
// The reader trusts the entry count: its creator checked that the skip data
// holds one whole entry per full block. Widths and offsets taken from the
// entries are checked by the block decoder before it reads a block.
// Part of a postings cursor; one thread. Borrows the skip bytes, which the
// cursor keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "quorlin/common/binary.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/postings/skip_serializer.h"
#include "quorlin/schema/index_record_option.h"

namespace quorlin {

// The current block: a packed block of 128 documents, or the tail.
struct BlockInfo {
  bool is_packed = false;
  uint8_t doc_num_bits = 0;  // 0..63 as stored; the decoder refuses more than 32
  bool strict_delta = false;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_wand_fieldnorm_id = 0;
  uint32_t block_wand_term_freq = 0;  // 4294967295 for a stored 255
  uint32_t tail_num_docs = 0;         // tail only
};

// Bytes of a skip entry written with `option`.
constexpr size_t skip_entry_len(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic:
      return 5;
    case IndexRecordOption::WithFreqs:
      return 8;
    case IndexRecordOption::WithFreqsAndPositions:
      return 12;
  }
  return 5;
}

class SkipReader {
 public:
  static constexpr uint64_t kPastTheEnd = std::numeric_limits<uint64_t>::max();

  SkipReader() { terminate(); }
  // `skip_data`: one entry of `option`'s size per full block of `doc_freq`
  // documents (the creator checked the length).
  SkipReader(std::span<const uint8_t> skip_data, uint32_t doc_freq, IndexRecordOption option);

  // Moves to the next block.
  void advance();
  // Advances while the current block ends before `target`; whether it moved.
  bool seek(DocId target) {
    bool moved = false;
    while (last_doc_in_block_ < target) {
      advance();
      moved = true;
    }
    return moved;
  }
  // Ends the walk: a tail of 0 documents past the end (damaged data).
  void terminate();

  // TERMINATED in the tail.
  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  uint32_t remaining_docs() const { return remaining_docs_; }
  // Offset of the current block in the term's postings data; kPastTheEnd
  // after the tail.
  uint64_t byte_offset() const { return byte_offset_; }
  // Positions of the term before the current block.
  uint64_t position_offset() const { return position_offset_; }
  const BlockInfo& block_info() const { return block_info_; }

 private:
  void read_entry();

  std::span<const uint8_t> data_;
  IndexRecordOption option_ = IndexRecordOption::Basic;
  DocId last_doc_in_block_ = TERMINATED;
  DocId last_doc_in_previous_block_ = 0;
  uint32_t remaining_docs_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  BlockInfo block_info_;
};

}  // namespace quorlin
