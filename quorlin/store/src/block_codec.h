// The stored form of a document store block under each compressor:
//   none: the block bytes as they are;
//   lz4:  u32 little-endian length of the block, then the block as one raw
//         LZ4 block (no frame, no checksum).
// A block itself (document bytes, u32 start offsets, u32 count) is described
// in store_writer.h. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/index/index_settings.h"

namespace quorlin::detail {

// A raw LZ4 block can expand at most 255 times: each byte of a match length
// adds at most 255 bytes of output. A larger declared length is corrupt.
inline constexpr uint64_t kMaxLz4ExpansionRatio = 255;

// Replaces `out` with the stored form of `block`. Errors: an I/O error of
// kind InvalidData when the codec refuses the block (over 2 GB for lz4).
[[nodiscard]] IoResult<void> compress_block(Compressor compressor, std::span<const uint8_t> block,
                                            std::vector<uint8_t>& out);

// The block stored as `stored`. none: `stored` itself, shared. Errors (lz4):
// I/O errors of kind InvalidData for fewer than 4 bytes, a failed decode, or
// a short output ("doc store block not completely decompressed, data
// corruption"); DataCorrupted for a declared length that the stored bytes
// cannot produce (checked before anything is allocated).
[[nodiscard]] Result<SharedBytes> decompress_block(Compressor compressor, const SharedBytes& stored);

}  // namespace quorlin::detail
