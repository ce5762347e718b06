// BlockReader: reads the blocks of a sorted-string table one after another
// from its bytes and hands out each block's payload (zstd blocks
// decompressed).
//
// Block layout: u32 length (payload bytes stored + 1), one flag byte (1: the
// stored bytes are one zstd frame, anything else: stored as is), then the
// stored bytes. A length of 0 or 1 ends the table.
// Used by the delta reader and the dictionary merge. One reader per stream;
// not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

// Largest payload a zstd block may declare. The writer's blocks hold about
// 4000 bytes of keys plus their values (one long key can make a block larger),
// and it stores larger payloads uncompressed, so anything above this is a
// damaged or hostile frame, refused before any allocation.
inline constexpr size_t kMaxDecompressedBlockLen = size_t{16} << 20;
// Room given to a frame that does not declare its size.
inline constexpr size_t kUnknownFrameCapacity = size_t{1} << 20;

class BlockReader {
 public:
  // Reads blocks from `input`, which it shares.
  explicit BlockReader(SharedBytes input) : input_(std::move(input)) {}

  // Loads the next block. Returns true when a block is loaded, false at the
  // end marker or the end of the input. Errors: 1 to 3 bytes left
  // (UnexpectedEof "failed to read block_len"), stored bytes shorter than the
  // length announces (UnexpectedEof "failed to read block content"), a frame
  // declaring more than kMaxDecompressedBlockLen (InvalidData "SSTable
  // corruption"), a zstd failure (Other, zstd's error name).
  [[nodiscard]] IoResult<bool> read_block();

  // The loaded block's payload; valid until the next read_block.
  std::span<const uint8_t> payload() const { return payload_; }
  // Bytes of the input not yet consumed.
  const SharedBytes& remaining() const { return input_; }

 private:
  SharedBytes input_;
  // Decompressed payloads; reused from block to block.
  std::vector<uint8_t> buffer_;
  // Into input_'s storage for raw blocks, into buffer_ for zstd blocks.
  std::span<const uint8_t> payload_;
  SharedBytes current_;  // keeps a raw payload alive
};

}  // namespace quorlin
