// StoreFooter: the last 28 bytes of a document store body.
//
//   offset  width  field
//   0       u32    doc store version, always 1
//   4       u64    skip-index offset from the start of the body (= length of the blocks)
//   12      u8     compressor id: 0 none, 1 lz4
//   13      15     reserved, written as zero, ignored when read
//
// Little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quorlin/common/binary.h"

namespace quorlin::detail {

struct StoreFooter {
  static constexpr size_t kSizeInBytes = 28;
  static constexpr uint32_t kVersion = 1;

  uint32_t version = kVersion;
  uint64_t skip_index_offset = 0;
  uint8_t compressor_id = 0;

  std::array<uint8_t, kSizeInBytes> serialize() const {
    std::array<uint8_t, kSizeInBytes> out{};
    store_u32_le(out.data(), version);
    store_u64_le(out.data() + 4, skip_index_offset);
    out[12] = compressor_id;
    return out;
  }

  static StoreFooter deserialize(std::span<const uint8_t, kSizeInBytes> bytes) {
    return {load_u32_le(bytes.data()), load_u64_le(bytes.data() + 4), bytes[12]};
  }
};

}  // namespace quorlin::detail
