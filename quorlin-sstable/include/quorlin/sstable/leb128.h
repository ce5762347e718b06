// Unsigned LEB128: the integer form of sorted-string-table key headers and
// value blocks (7 bits per byte, least significant group first, the high bit
// set on every byte but the last). Not the engine's VInt, whose stop bit is
// the other way round.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlin {

inline constexpr size_t kMaxLeb128Len = 10;

inline void write_leb128(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Decodes one value from the front of `cursor` and advances past it. Empty
// (cursor unchanged) when the bytes end before the last byte, or when the
// encoding runs past 10 bytes or 64 bits: untrusted bytes never read out of
// bounds or shift past the word.
inline std::optional<uint64_t> read_leb128(std::span<const uint8_t>& cursor) {
  uint64_t value = 0;
  const size_t limit = cursor.size() < kMaxLeb128Len ? cursor.size() : kMaxLeb128Len;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t byte = cursor[i];
    const uint64_t group = byte & 0x7F;
    if (i == kMaxLeb128Len - 1 && group > 1) return std::nullopt;
    value |= group << (7 * i);
    if ((byte & 0x80) == 0) {
      cursor = cursor.subspan(i + 1);
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace quorlin
