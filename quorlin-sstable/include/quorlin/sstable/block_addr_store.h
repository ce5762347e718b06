// The block address store: the BlockAddr of every block of a sorted-string
// table in a few bits per block, inside the table's block index.
//
// Byte layout (integers little-endian):
//   u64 L                 total bytes of the store-block metas
//   L bytes               one 36-byte BlockAddrBlockMeta per store block
//   packed data           the residuals of every store block, back to back
// BlockAddrBlockMeta: u64 data offset, u64 first start, u64 first ordinal,
// u32 offset slope K, u32 ordinal slope R, u8 ordinal width t, u8 offset
// width m, u16 blocks in the store block minus 1.
// A store block covers 128 consecutive table blocks. Starts and first
// ordinals are stored as residuals from lines through the store block's first
// block (value − slope·i + 2^(width−1)), the end of the last block as one
// more offset residual, packed least significant bit first.
//
// The writer runs inside the table writer's finish; the reader works on the
// index bytes in place. The reader is immutable and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/sstable/block_addr.h"

namespace quorlin {

inline constexpr size_t kBlocksPerStoreBlock = 128;
inline constexpr size_t kBlockAddrBlockMetaLen = 36;

struct BlockAddrBlockMeta {
  uint64_t data_offset = 0;
  uint64_t first_start = 0;
  uint64_t first_ordinal = 0;
  uint32_t offset_slope = 0;   // K
  uint32_t ordinal_slope = 0;  // R
  uint8_t ordinal_width = 0;   // t
  uint8_t offset_width = 0;    // m
  uint16_t num_blocks_minus_one = 0;

  void serialize(std::vector<uint8_t>& out) const;
  // Reads the 36 bytes at `bytes` (the caller checked they exist).
  static BlockAddrBlockMeta deserialize(const uint8_t* bytes);

  // The address of block i (0 <= i < 128) of this store block, read from
  // `residuals` (the packed data from this block's data offset on). None
  // when i is past the store block or the residuals are too short.
  // Precondition: both widths are 1..56 (checked when a store is opened).
  std::optional<BlockAddr> decode_addr(std::span<const uint8_t> residuals, size_t i) const;
  // The first ordinal of block i, without the length check of decode_addr
  // (bytes past the residuals read as 0). Precondition: as decode_addr.
  uint64_t decode_first_ordinal(std::span<const uint8_t> residuals, size_t i) const;

  friend bool operator==(const BlockAddrBlockMeta&, const BlockAddrBlockMeta&) = default;
};

class BlockAddrStoreWriter {
 public:
  BlockAddrStoreWriter() { buffer_.reserve(kBlocksPerStoreBlock); }

  // Buffers one address; the 128th closes a store block.
  void write_block_meta(BlockAddr addr);
  // Encodes the buffered addresses as one store block (nothing when none are
  // buffered). Preconditions: the addresses are contiguous and their first
  // ordinals increase; residuals fit 56 bits (blocks below 2^55 bytes and
  // keys), else panics "assertion failed: num_bits <= 56".
  void flush_block();
  // Appends u64 metas length, the metas and the packed data. Call after the
  // final flush_block.
  void serialize(std::vector<uint8_t>& out) const;

  const std::vector<uint8_t>& metas() const { return metas_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> metas_;
  std::vector<uint8_t> data_;
  std::vector<BlockAddr> buffer_;
};

class BlockAddrStore {
 public:
  // Opens the store over its metas and packed data (slices of the index).
  // Checks every meta once so that lookups need no further checks. Errors
  // (IoError InvalidData "SSTable corruption"): a metas length that is not a
  // multiple of 36, a data offset past the packed data, a width outside
  // 1..56, a store block of more than 128 blocks.
  [[nodiscard]] static IoResult<BlockAddrStore> open(SharedBytes metas, SharedBytes data);

  // Number of store blocks.
  size_t num_store_blocks() const { return metas_.len() / kBlockAddrBlockMetaLen; }
  // The address of table block b; none when b is past the store.
  std::optional<BlockAddr> get(uint64_t b) const;
  // The last block whose first ordinal is <= k. Errors: a store without
  // metas, or a located block that does not decode ("SSTable corruption").
  [[nodiscard]] IoResult<uint64_t> locate_with_ord(uint64_t k) const;

 private:
  BlockAddrStore(SharedBytes metas, SharedBytes data) : metas_(std::move(metas)), data_(std::move(data)) {}
  BlockAddrBlockMeta meta(size_t j) const;
  std::span<const uint8_t> residuals(const BlockAddrBlockMeta& meta) const;

  SharedBytes metas_;
  SharedBytes data_;
};

}  // namespace quorlin
