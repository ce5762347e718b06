// PositionSerializer: writes the position records of one field's terms into
// the field's ".pos" sub-file. Read by position_reader.h.
//
// Position record of one term (P = the term's position count, C = P / 128):
//
//   | block count | VInt (u64)           | C                                     |
//   | bit widths  | C bytes              | the width of each full block          |
//   | full blocks | sum of 16 x width    | C plain packed blocks (block_codec.h) |
//   | tail        | P - 128C VInts       | the rest; no count, runs to the end   |
//
// The values are position deltas: per document of the term, in doc order,
// its first position as is, then each position minus the previous one of the
// same document. Blocks run across documents.
//
// One per field being serialized, on the thread that writes the segment.
// Borrows the sub-file's writer, which must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/bitpacker/block_codec.h"
#include "quorlin/common/error.h"
#include "quorlin/directory/terminating_write.h"

namespace quorlin {

class PositionSerializer {
 public:
  explicit PositionSerializer(TerminatingWrite& output);
  PositionSerializer(PositionSerializer&&) noexcept = default;
  PositionSerializer& operator=(PositionSerializer&&) noexcept = default;

  // Appends the deltas of one document of the current term.
  void write_position_deltas(std::span<const uint32_t> deltas);

  // Writes the current term's record and starts the next term. Errors: the
  // writer's.
  [[nodiscard]] IoResult<void> close_term();

  // Flushes the writer. Errors: the writer's.
  [[nodiscard]] IoResult<void> flush() { return output_->flush(); }

  // Bytes written to the sub-file so far: the offsets of `TermInfo` ranges.
  uint64_t written_bytes() const { return written_bytes_; }

 private:
  void flush_block();

  TerminatingWrite* output_;
  uint64_t written_bytes_ = 0;
  BlockCodec codec_;
  std::array<uint32_t, kCompressionBlockSize> block_{};
  size_t block_len_ = 0;
  std::vector<uint8_t> encoded_;
  std::vector<uint8_t> bit_widths_;
  std::vector<uint8_t> header_;
};

}  // namespace quorlin
