// Constants of the columnar file's 20-byte footer:
//   u64 directory length, u32 num_rows, u32 format version 1, magic 02 71 77 42.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlin {

inline constexpr size_t kColumnarFooterLen = 20;
inline constexpr uint32_t kColumnarFormatVersion = 1;
// Format version 1 and the magic bytes, as the footer's last 8 bytes read as
// one little-endian u64.
inline constexpr uint64_t kColumnarVersionAndMagic = 0x4277710200000001;

}  // namespace quorlin
