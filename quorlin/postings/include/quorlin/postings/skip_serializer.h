// SkipSerializer: collects the skip entries of one term's full 128-document
// blocks while the postings writer packs them. Read by skip_reader.h.
//
// Skip entry of one full block (little-endian), 5, 8 or 12 bytes:
//
//   | last doc                 | u32    | always                                 |
//   | doc width                | 1 byte | bits 0-5 width, 0x40 strict deltas     |
//   | frequency width          | 1 byte | term records frequencies               |
//   | frequency sum            | u32    | ... and the field records positions    |
//   | block-max fieldnorm id   | 1 byte | term records frequencies               |
//   | block-max term frequency | 1 byte | term records frequencies; 255 for more |
//
// Part of the postings writer; one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/binary.h"

namespace quorlin {

// Doc width byte: the block's doc ids are strict deltas and its frequencies
// are stored minus one.
inline constexpr uint8_t kStrictDeltaFlag = 0x40;
inline constexpr uint8_t kDocWidthMask = 0x3F;

class SkipSerializer {
 public:
  void write_doc(uint32_t last_doc, uint8_t doc_num_bits) {
    append_u32_le(buffer_, last_doc);
    buffer_.push_back(static_cast<uint8_t>(doc_num_bits | kStrictDeltaFlag));
  }
  void write_term_freq(uint8_t tf_num_bits) { buffer_.push_back(tf_num_bits); }
  void write_total_term_freq(uint32_t tf_sum) { append_u32_le(buffer_, tf_sum); }
  void write_blockwand_max(uint8_t fieldnorm_id, uint32_t term_freq) {
    buffer_.push_back(fieldnorm_id);
    buffer_.push_back(static_cast<uint8_t>(std::min<uint32_t>(term_freq, 255)));
  }

  std::span<const uint8_t> data() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace quorlin
