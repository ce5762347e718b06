/*
 * Collects prefix-coded key entries into a block, then writes the block as a 4-byte little-endian
 * length, a flag byte and the payload, zstd-compressed with flag 1 when that is smaller. Bytes go
 * through an 8192-byte staging buffer to the sink. written_ counts every byte passed to write,
 * staged or not, so the start and end that flush_block returns are stream offsets. flush sends
 * staged bytes and then flushes the sink.
 */
#include "quorlin/sstable/delta_writer.h"

#include <zstd.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/block_reader.h"
#include "quorlin/sstable/leb128.h"
#include "zstd_error.h"

namespace quorlin {
namespace {

constexpr size_t kWriteBufferLen = 8192;
constexpr size_t kKeyBufferCapacity = 8000;

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

DeltaWriter::DeltaWriter(ByteSink& sink) : sink_(&sink) {
  key_buffer_.reserve(kKeyBufferCapacity);
  out_.reserve(kWriteBufferLen);
}

void DeltaWriter::write_key_entry(size_t keep, std::span<const uint8_t> suffix) {
  const size_t add = suffix.size();
  // Short form is one byte, e.g. keep 3 with a 5-byte suffix gives 0x53; otherwise 0x01 is
  // followed by both lengths as LEB128.
  if (keep < 16 && add < 16) {
    key_buffer_.push_back(static_cast<uint8_t>((add << 4) | keep));
  } else {
    key_buffer_.push_back(0x01);
    write_leb128(keep, key_buffer_);
    write_leb128(add, key_buffer_);
  }
  key_buffer_.insert(key_buffer_.end(), suffix.begin(), suffix.end());
}

IoResult<std::optional<BlockAddr>> DeltaWriter::flush_block() {
  if (key_buffer_.empty()) return std::optional<BlockAddr>();
  std::vector<uint8_t>& payload = value_block_;
  payload.insert(payload.end(), key_buffer_.begin(), key_buffer_.end());
  const size_t n = payload.size();
  const uint64_t start = written_;

  std::span<const uint8_t> stored = payload;
  uint8_t flag = 0;
  // Larger payloads stay raw: the reader refuses frames declaring more.
  if (n >= kMinCompressedPayloadLen && n <= kMaxDecompressedBlockLen) {
    std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
    QUORLIN_ASSERT_MSG(context != nullptr, "zstd returned null pointer when creating new context");
    scratch_.resize(ZSTD_compressBound(n));
    const size_t compressed =
        ZSTD_compressCCtx(context.get(), scratch_.data(), scratch_.size(), payload.data(), n, kSSTableZstdLevel);
    if (ZSTD_isError(compressed)) return std::unexpected(detail::zstd_error(compressed));
    // The frame is kept only when strictly smaller than the raw payload; otherwise the raw bytes
    // go out with flag 0.
    if (compressed < n) {
      stored = std::span<const uint8_t>(scratch_.data(), compressed);
      flag = 1;
    }
  }
  QUORLIN_ASSERT(stored.size() < UINT32_MAX);
  uint8_t header[5];
  // The length counts the flag byte as well. The payload is never empty here, so the field is at
  // least 2, which keeps 0 and 1 free for the reader's end marker.
  store_u32_le(header, static_cast<uint32_t>(stored.size() + 1));
  header[4] = flag;
  QUORLIN_TRY(write(header));
  QUORLIN_TRY(write(stored));
  key_buffer_.clear();
  value_block_.clear();
  // The first-ordinal field is left 0 here; SSTableWriterCore records the block's real first
  // ordinal.
  return std::optional<BlockAddr>(BlockAddr{start, written_, 0});
}

IoResult<void> DeltaWriter::write(std::span<const uint8_t> bytes) {
  if (out_.size() + bytes.size() > kWriteBufferLen) {
    QUORLIN_TRY(flush_buffer());
    // A write at least as large as the buffer goes straight to the sink, but only after the staged
    // bytes, so output order is kept.
    if (bytes.size() >= kWriteBufferLen) {
      QUORLIN_TRY(sink_->write(bytes));
      written_ += bytes.size();
      return {};
    }
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  written_ += bytes.size();
  return {};
}

IoResult<void> DeltaWriter::flush_buffer() {
  if (out_.empty()) return {};
  QUORLIN_TRY(sink_->write(out_));
  out_.clear();
  return {};
}

IoResult<void> DeltaWriter::flush() {
  QUORLIN_TRY(flush_buffer());
  return sink_->flush();
}

}  // namespace quorlin
