/*
 * Converts a store block to and from its stored form under the chosen compressor. compress_block
 * fills a caller-owned buffer, reserving four bytes in front for the length prefix and writing
 * them only after the codec succeeds. decompress_block checks the declared length against the
 * stored size before allocating, then requires the decode to produce exactly that many bytes.
 */
#include "block_codec.h"

#include <fmt/format.h>
#include <lz4.h>

#include <cstdint>

#include "quorlin/common/binary.h"
#include "store_corruption.h"

namespace quorlin::detail {

IoResult<void> compress_block(Compressor compressor, std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  if (compressor == Compressor::None) {
    out.assign(block.begin(), block.end());
    return {};
  }
  // This bound keeps the block size within int, the type the LZ4 calls take.
  if (block.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidData, fmt::format("lz4 cannot compress a block of {} bytes", block.size())));
  }
  const int block_len = static_cast<int>(block.size());
  // The worst case a block can grow to; at least LZ4_compressBound, so the
  // codec never runs out of room.
  const size_t capacity = block.size() * 110 / 100 + 20;
  out.resize(4 + capacity);
  const int compressed =
      LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                           block_len, static_cast<int>(capacity));
  if (compressed <= 0) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "lz4 block compression failed"));
  }
  // The prefix records the uncompressed length, which decompress_block needs to size its output
  // buffer.
  store_u32_le(out.data(), static_cast<uint32_t>(block.size()));
  // Trims the slack of the worst-case buffer: a 1000-byte block gets 4 + 1120 bytes, and if it
  // compresses to 300 bytes the result is 304 bytes.
  out.resize(4 + static_cast<size_t>(compressed));
  return {};
}

Result<SharedBytes> decompress_block(Compressor compressor, const SharedBytes& stored) {
  if (compressor == Compressor::None) return stored;
  if (stored.len() < 4) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidData, fmt::format("lz4 block of {} bytes lacks its length prefix", stored.len())));
  }
  const uint32_t block_len = load_u32_le(stored.data());
  const size_t payload_len = stored.len() - 4;
  // Caps the allocation: 10 payload bytes may declare at most 2550 bytes. The INT32_MAX and
  // LZ4_MAX_INPUT_SIZE checks keep both lengths valid as int.
  if (block_len > kMaxLz4ExpansionRatio * payload_len || block_len > static_cast<uint32_t>(INT32_MAX) ||
      payload_len > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return store_corrupted(fmt::format("doc store block declares {} bytes, more than its {} compressed bytes can hold",
                                       block_len, payload_len));
  }
  std::vector<uint8_t> block(block_len);
  const int decoded =
      LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + 4), reinterpret_cast<char*>(block.data()),
                          static_cast<int>(payload_len), static_cast<int>(block_len));
  if (decoded < 0) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "lz4 block is malformed"));
  }
  if (static_cast<uint32_t>(decoded) < block_len) {
    return std::unexpected(
        IoError(IoErrorKind::InvalidData, "doc store block not completely decompressed, data corruption"));
  }
  return SharedBytes::from_vec(std::move(block));
}

}  // namespace quorlin::detail
