/*
 * Splits a byte range into length-prefixed blocks and exposes each block's payload, inflating a
 * zstd frame when the flag byte is 1. Each read_block call replaces the previous payload, so a
 * span from payload() lasts only until the next call. Raw payloads share the input's bytes, and
 * inflated ones live in a reused buffer.
 */
#include "quorlin/sstable/block_reader.h"

#include <zstd.h>

#include "corruption.h"
#include "zstd_error.h"
#include "quorlin/common/binary.h"

namespace quorlin {

IoResult<bool> BlockReader::read_block() {
  // Cleared first so that end of input, the end marker or an error never leaves the previous
  // block's payload visible.
  payload_ = {};
  current_ = SharedBytes();
  const size_t left = input_.len();
  if (left == 0) return false;
  if (left < 4) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to read block_len"));
  const uint32_t block_len = load_u32_le(input_.data());
  // A length of 0 or 1 marks the end of the block stream; its four length bytes are consumed, e.g.
  // 00 00 00 00 ends it.
  if (block_len <= 1) {
    input_.advance(4);
    return false;
  }
  if (left - 4 < block_len) {
    return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to read block content"));
  }
  const uint8_t flag = input_.data()[4];
  SharedBytes stored = input_.slice(5, 4 + size_t{block_len});
  input_.advance(4 + size_t{block_len});
  if (flag != 1) {
    payload_ = stored.as_slice();
    current_ = std::move(stored);
    return true;
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.len());
  size_t capacity = kUnknownFrameCapacity;
  // A frame that does not declare its size gets kUnknownFrameCapacity, so decompression fails
  // rather than overrunning if the content is larger.
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    if (declared > kMaxDecompressedBlockLen) return std::unexpected(detail::sstable_corruption());
    capacity = static_cast<size_t>(declared);
  }
  // buffer_ only grows and is reused across blocks.
  if (buffer_.size() < capacity) buffer_.resize(capacity);
  ZSTD_DCtx* context = ZSTD_createDCtx();
  QUORLIN_ASSERT_MSG(context != nullptr, "zstd returned null pointer when creating new context");
  const size_t produced = ZSTD_decompressDCtx(context, buffer_.data(), capacity, stored.data(), stored.len());
  ZSTD_freeDCtx(context);
  if (ZSTD_isError(produced)) return std::unexpected(detail::zstd_error(produced));
  payload_ = std::span<const uint8_t>(buffer_.data(), produced);
  return true;
}

}  // namespace quorlin
