// Parsing of the three value payloads. Byte layouts: codec_estimator.h and
// docs/formats/columnar.md.
#include "quorlin/columnar/codec_payload.h"

#include <fmt/format.h>

#include <algorithm>

#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/common/binary.h"

namespace quorlin {
namespace {

// Rows per blockwise block. It matches the writer's block length, since every block but the last
// is taken as full.
constexpr uint32_t kBlockLen = 512;

IoError invalid_data(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

// The statistics from the front of `bytes`; `bytes` keeps the rest.
IoResult<ColumnStats> read_stats(SharedBytes& bytes) {
  // The bytes consumed are the original length less what the cursor has left.
  std::span<const uint8_t> cursor = bytes.as_slice();
  const ColumnStats stats = QUORLIN_TRY(ColumnStats::deserialize(cursor));
  bytes.advance(bytes.len() - cursor.size());
  return stats;
}

// Consumes one width byte and returns an unpacker of that width. Widths 0 to 56 and exactly 64 are
// accepted; any other width is refused.
IoResult<BitUnpacker> read_width(std::span<const uint8_t>& cursor) {
  if (cursor.empty()) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  const uint8_t num_bits = cursor[0];
  cursor = cursor.subspan(1);
  if (num_bits > 56 && num_bits != 64) {
    return std::unexpected(invalid_data(fmt::format("invalid bit width {} in column values", num_bits)));
  }
  return BitUnpacker(num_bits);
}

// The packed values must be addressable and lie within the bytes.
IoResult<void> check_packed_len(uint64_t num_values, uint32_t num_bits, size_t available) {
  // For example, 1000 values of 3 bits make 3000 bits and need 375 bytes.
  const uint64_t num_bits_total = num_values * num_bits;
  if (num_bits_total > kMaxAddressablePackedBits) {
    return std::unexpected(invalid_data(fmt::format("column values of {} bits exceed the addressable 2^32 bits",
                                                    num_bits_total)));
  }
  if ((num_bits_total + 7) / 8 > available) {
    return std::unexpected(invalid_data(fmt::format("column values truncated: {} values of {} bits in {} bytes",
                                                    num_values, num_bits, available)));
  }
  return {};
}

}  // namespace

IoResult<BitpackedPayload> open_bitpacked_values(SharedBytes bytes) {
  BitpackedPayload payload;
  payload.stats = QUORLIN_TRY(read_stats(bytes));
  // The width is not stored; it is derived from the amplitude, as the writer derives it.
  payload.bit_unpacker = BitUnpacker(compute_num_bits(payload.stats.amplitude()));
  QUORLIN_TRY(check_packed_len(payload.stats.num_rows, payload.bit_unpacker.num_bits(), bytes.len()));
  payload.data = std::move(bytes);
  return payload;
}

IoResult<LinearPayload> open_linear_values(SharedBytes bytes) {
  LinearPayload payload;
  payload.stats = QUORLIN_TRY(read_stats(bytes));
  std::span<const uint8_t> cursor = bytes.as_slice();
  payload.line = QUORLIN_TRY(Line::deserialize(cursor));
  payload.bit_unpacker = QUORLIN_TRY(read_width(cursor));
  // Skips the line and the width byte, so the data starts at the packed values.
  bytes.advance(bytes.len() - cursor.size());
  QUORLIN_TRY(check_packed_len(payload.stats.num_rows, payload.bit_unpacker.num_bits(), bytes.len()));
  payload.data = std::move(bytes);
  return payload;
}

IoResult<BlockwiseLinearPayload> open_blockwise_linear_values(SharedBytes bytes) {
  BlockwiseLinearPayload payload;
  payload.stats = QUORLIN_TRY(read_stats(bytes));
  if (bytes.len() < 4) return std::unexpected(invalid_data("blockwise column values lack their metas length"));
  // The payload ends with a little-endian u32 giving the metas length. The residuals come first,
  // then the metas, then that length.
  const uint32_t metas_len = load_u32_le(bytes.data() + bytes.len() - 4);
  if (uint64_t{metas_len} + 4 > bytes.len()) {
    return std::unexpected(invalid_data(
        fmt::format("blockwise metas length {} exceeds the {} bytes of the column values", metas_len, bytes.len())));
  }
  const size_t data_len = bytes.len() - metas_len - 4;
  // Like the writer, in 32-bit arithmetic; a count that wrapped cannot cover
  // num_rows and is refused below.
  const uint32_t num_blocks = (payload.stats.num_rows + (kBlockLen - 1)) / kBlockLen;
  // num_rows 0 gives 0 blocks and passes. A row count near 2^32 wraps in the addition: 4294967295
  // + 511 gives 510, which makes 0 blocks, and that is refused here.
  if (uint64_t{num_blocks} * kBlockLen < payload.stats.num_rows) {
    return std::unexpected(invalid_data("blockwise column values hold too many rows"));
  }
  std::span<const uint8_t> metas = bytes.as_slice().subspan(data_len);
  auto blocks = std::make_shared<std::vector<BlockwiseLinearBlock>>();
  // Every meta takes at least 3 bytes: a damaged row count cannot make us
  // reserve more than the bytes justify.
  blocks->reserve(std::min<size_t>(num_blocks, metas.size() / 3));
  uint64_t data_start_offset = 0;
  // Each parse advances `metas`, so the block metas are read in block order.
  for (uint32_t b = 0; b < num_blocks; ++b) {
    BlockwiseLinearBlock block;
    block.line = QUORLIN_TRY(Line::deserialize(metas));
    block.bit_unpacker = QUORLIN_TRY(read_width(metas));
    block.data_start_offset = data_start_offset;
    // A full block of 512 values at b bits takes 64·b bytes. For example, 3 bits give 192 bytes,
    // so offsets stay byte-aligned.
    data_start_offset += uint64_t{64} * block.bit_unpacker.num_bits();
    blocks->push_back(block);
  }
  if (num_blocks > 0) {
    // Earlier blocks are full and end where the next begins; the last one
    // ends furthest.
    const BlockwiseLinearBlock& last = blocks->back();
    // For example, num_rows 1100 makes 3 blocks, and the last one holds 1100 − 1024 = 76 rows.
    const uint64_t last_rows = payload.stats.num_rows - uint64_t{num_blocks - 1} * kBlockLen;
    const uint64_t end = last.data_start_offset + (last_rows * last.bit_unpacker.num_bits() + 7) / 8;
    if (end > data_len) {
      return std::unexpected(invalid_data(
          fmt::format("blockwise column values truncated: {} bytes of residuals, {} needed", data_len, end)));
    }
  }
  payload.blocks = std::move(blocks);
  // The data keeps only the residuals; the metas and their length are cut off.
  payload.data = bytes.slice(0, data_len);
  return payload;
}

}  // namespace quorlin
