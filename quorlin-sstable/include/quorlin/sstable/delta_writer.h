// DeltaWriter: the block encoder of the sorted-string table writer. Collects
// the key entries and values block of the current block, writes whole blocks
// (zstd-compressed when that pays) and counts every byte written.
//
// Key entry: header, then the key's suffix after the prefix it shares with
// the previous key of the block. Header: (add << 4) | keep in one byte when
// both are below 16, else 0x01, LEB128 keep, LEB128 add.
// Block: u32 stored length + 1, flag byte (0 raw, 1 zstd), stored payload;
// payload = values block followed by the key entries.
// The sink is borrowed and must outlive the writer; one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/sstable/block_addr.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Payloads up to this size are stored without offering them to zstd.
inline constexpr size_t kMinCompressedPayloadLen = 2048 + 1;
inline constexpr int kSSTableZstdLevel = 3;

class DeltaWriter {
 public:
  explicit DeltaWriter(ByteSink& sink);

  // Appends the key entry of a key sharing `keep` bytes with the previous
  // key of the block and continuing with `suffix`.
  void write_key_entry(size_t keep, std::span<const uint8_t> suffix);
  // Bytes of key entries in the current block.
  size_t key_buffer_len() const { return key_buffer_.size(); }
  // The current block's values block; the value writer fills it just before
  // flush_block.
  std::vector<uint8_t>& value_block() { return value_block_; }

  // Writes the current block; none when it holds no key entry. Returns the
  // block's byte range (first_ordinal left 0). Errors: the sink's, zstd's
  // (Other, zstd's error name).
  [[nodiscard]] IoResult<std::optional<BlockAddr>> flush_block();

  // Writes bytes outside blocks (end marker, index, footer).
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes);
  // Pushes the write buffer to the sink and flushes it.
  [[nodiscard]] IoResult<void> flush();
  // Bytes written so far, buffered ones included.
  uint64_t written() const { return written_; }

 private:
  [[nodiscard]] IoResult<void> flush_buffer();

  ByteSink* sink_;
  std::vector<uint8_t> key_buffer_;
  std::vector<uint8_t> value_block_;
  std::vector<uint8_t> scratch_;  // the compressed payload
  std::vector<uint8_t> out_;      // write buffer
  uint64_t written_ = 0;
};

}  // namespace quorlin
