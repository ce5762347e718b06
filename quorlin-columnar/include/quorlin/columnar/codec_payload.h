// The parsed payloads of the three value codecs (layouts in
// codec_estimator.h), their openers, and the decoding of value i. The reader
// objects of column_values_readers.h hold one of these.
//
// A payload shares the column's bytes (never a copy) and is immutable: any
// number of threads may decode from it at once.
//
// Openers check what decoding relies on, so that a damaged payload is an
// error at open and never a read outside the bytes later: the widths, and
// that the packed data holds every value of num_rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorlin/bitpacker/bit_unpacker.h"
#include "quorlin/columnar/codec_line.h"
#include "quorlin/columnar/codec_stats.h"
#include "quorlin/common/error.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

// The bitpacked and linear readers form a value's bit address as a u32
// (bit_unpacker.h): their packed values must lie within 2^32 bits. Payloads
// beyond it are refused at open, and the writer gives such columns no
// bitpacked or linear estimate (the blockwise codec addresses each block on
// its own and has no such bound).
inline constexpr uint64_t kMaxAddressablePackedBits = uint64_t{1} << 32;

// Value i = min_value + gcd * packed(i).
struct BitpackedPayload {
  SharedBytes data;  // the packed numbers, after the statistics
  ColumnStats stats;
  BitUnpacker bit_unpacker{0};

  uint64_t get(uint32_t index) const {
    return stats.min_value + stats.gcd * bit_unpacker.get(index, data.as_slice());
  }
};

// Value i = line(i) + packed(i); the statistics take no part in decoding.
struct LinearPayload {
  SharedBytes data;  // the packed residuals, after the width byte
  ColumnStats stats;
  Line line;
  BitUnpacker bit_unpacker{0};

  uint64_t get(uint32_t index) const { return line.eval(index) + bit_unpacker.get(index, data.as_slice()); }
};

struct BlockwiseLinearBlock {
  Line line;
  BitUnpacker bit_unpacker{0};
  // Where the block's residuals begin in data: 64 x the widths of the
  // blocks before it (512 values fill whole words at any width).
  uint64_t data_start_offset = 0;
};

// Value i = min_value + gcd * (line_b(j) + packed_b(j)), b = i / 512,
// j = i mod 512.
struct BlockwiseLinearPayload {
  std::shared_ptr<const std::vector<BlockwiseLinearBlock>> blocks;
  SharedBytes data;  // the residual stream of all blocks
  ColumnStats stats;

  // Positions past the blocks, or a block starting past the data, break an
  // invariant that opening established: panic.
  uint64_t get(uint32_t index) const {
    const uint32_t block_id = index / 512;
    const uint32_t in_block = index % 512;
    QUORLIN_ASSERT(block_id < blocks->size());
    const BlockwiseLinearBlock& block = (*blocks)[block_id];
    QUORLIN_ASSERT(block.data_start_offset <= data.len());
    const std::span<const uint8_t> bytes = data.as_slice().subspan(block.data_start_offset);
    return stats.min_value + stats.gcd * (block.line.eval(in_block) + block.bit_unpacker.get(in_block, bytes));
  }
};

// Each opener takes the payload after the codec byte. Errors, all IoError:
//   InvalidData    "Reach end of buffer while reading VInt" (statistics,
//                  line or block meta cut short), "GCD of 0 is forbidden",
//                  a width other than 0..56 or 64, packed data shorter than
//                  num_rows values, a blockwise metas length past the bytes
//   UnexpectedEof  "failed to fill whole buffer" (a missing width byte)
[[nodiscard]] IoResult<BitpackedPayload> open_bitpacked_values(SharedBytes bytes);
[[nodiscard]] IoResult<LinearPayload> open_linear_values(SharedBytes bytes);
[[nodiscard]] IoResult<BlockwiseLinearPayload> open_blockwise_linear_values(SharedBytes bytes);

}  // namespace quorlin
