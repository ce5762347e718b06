// VInt128: the engine's VInt encoding (7-bit groups, least significant
// first, high bit set on the last byte only) applied to a 128-bit number, at
// most 19 bytes. The compact-space footer stores its bounds and ranges so.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/columnar/compact_space.h"
#include "quorlin/common/error.h"

namespace quorlin::detail {

inline constexpr size_t kMaxVInt128Len = 19;

inline void write_vint128(U128 value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

// Decodes one VInt128 from the front of `data` and advances past it. Groups
// beyond bit 128 of an over-long encoding are dropped. Error: InvalidData
// "Reach end of buffer while reading VInt" when no terminating byte comes.
[[nodiscard]] inline IoResult<U128> read_vint128(std::span<const uint8_t>& data) {
  U128 value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t byte = data[i];
    if (shift < 128) value |= U128{static_cast<uint8_t>(byte & 0x7F)} << shift;
    shift += 7;
    if ((byte & 0x80) != 0) {
      data = data.subspan(i + 1);
      return value;
    }
  }
  return std::unexpected(IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"));
}

}  // namespace quorlin::detail
