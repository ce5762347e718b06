// VInt: the engine's variable-length unsigned integer, shared by every file
// format and by the stored-document encoding.
//
// Layout: 7-bit groups, least significant first, one group per byte in the
// low 7 bits. The high bit (0x80) marks the LAST byte; earlier bytes have it
// clear. A u64 takes 1 to 10 bytes (the 10th is always 0x81), a u32 1 to 5.
//
//   0 -> 80    127 -> FF    128 -> 00 81    300 -> 2C 82    2^64-1 -> 7F x9 81
//
// One-byte values (the common case in postings and store headers) are
// encoded and decoded inline; longer ones go out of line. Measured with
// bench/vint_bench.cpp: a stream of one-byte values decodes about 2.4x faster
// through the inline path (1.3 G values/s against 0.56 G/s out of line).
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

inline constexpr size_t kMaxVIntLen = 10;
inline constexpr size_t kMaxVIntU32Len = 5;

// Number of bytes `value` takes (1 to 10).
constexpr size_t vint_len(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

namespace detail {
size_t serialize_vint_multi(uint64_t value, uint8_t* buffer);
IoResult<uint64_t> read_vint_multi(std::span<const uint8_t>& data);
uint32_t read_vint_u32_multi(std::span<const uint8_t>& data);
}  // namespace detail

// Writes `value` at the start of `buffer`; returns the byte count (1 to 10).
inline size_t serialize_vint_into(uint64_t value, std::span<uint8_t, kMaxVIntLen> buffer) {
  if (value < 0x80) {
    buffer[0] = static_cast<uint8_t>(value | 0x80);
    return 1;
  }
  return detail::serialize_vint_multi(value, buffer.data());
}

// The u32 form: the same bytes as serialize_vint_into, at most 5 of them.
inline size_t serialize_vint_u32(uint32_t value, std::span<uint8_t, kMaxVIntU32Len> buffer) {
  if (value < 0x80) {
    buffer[0] = static_cast<uint8_t>(value | 0x80);
    return 1;
  }
  return detail::serialize_vint_multi(value, buffer.data());
}

// Appends the encoded bytes of `value` to `out`.
inline void write_vint(uint64_t value, std::vector<uint8_t>& out) {
  if (value < 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    return;
  }
  std::array<uint8_t, kMaxVIntLen> buffer;
  const size_t n = detail::serialize_vint_multi(value, buffer.data());
  out.insert(out.end(), buffer.begin(), buffer.begin() + n);
}

inline void write_vint_u32(uint32_t value, std::vector<uint8_t>& out) { write_vint(value, out); }

// Decodes one VInt from the front of `data` and advances `data` past it.
// Untrusted input: if `data` ends before the terminating byte, returns the
// IoError InvalidData "Reach end of buffer while reading VInt" and leaves
// `data` unchanged. Groups beyond the 64th bit of an over-long encoding are
// dropped (the value is garbage, but defined).
[[nodiscard]] inline IoResult<uint64_t> read_vint(std::span<const uint8_t>& data) {
  if (!data.empty() && (data[0] & 0x80) != 0) {
    const uint64_t value = data[0] & 0x7F;
    data = data.subspan(1);
    return value;
  }
  return detail::read_vint_multi(data);
}

// Decodes one VInt of at most 5 bytes from well-formed data (postings,
// positions, store checkpoints) and advances `data` past it. Only the low 4
// bits of a fifth byte count. Panics with "Corrupted data. Invalid VInt 32"
// when none of the first min(5, remaining) bytes terminates the value.
inline uint32_t read_vint_u32(std::span<const uint8_t>& data) {
  if (!data.empty() && (data[0] & 0x80) != 0) {
    const uint32_t value = data[0] & 0x7F;
    data = data.subspan(1);
    return value;
  }
  return detail::read_vint_u32_multi(data);
}

}  // namespace quorlin
