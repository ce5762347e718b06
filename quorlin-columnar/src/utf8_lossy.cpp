/*
 * Turns bytes into a UTF-8 `std::string`: each well-formed sequence is copied as is, and each
 * ill-formed stretch becomes one replacement character. `valid_sequence` decides at each position
 * how many bytes to copy or to skip.
 */
#include "utf8_lossy.h"

namespace quorlin::detail {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid sequence at bytes[i] (0 when invalid), and in
// `consumed` the bytes of its longest valid prefix (at least 1).
size_t valid_sequence(std::span<const uint8_t> bytes, size_t i, size_t& consumed) {
  const uint8_t lead = bytes[i];
  consumed = 1;
  if (lead < 0x80) return 1;
  size_t len = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // Lead bytes C0, C1 and F5 or above, and continuation bytes appearing in lead position, all fall
  // to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    // Only the second byte's range is narrowed. `E0`/`F0` exclude overlong forms, `ED` excludes
    // surrogates, and `F4` caps the value at U+10FFFF. Later bytes reset to 80..BF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= bytes.size()) return 0;
    const uint8_t byte = bytes[i + k];
    if (byte < low || byte > high) return 0;
    low = 0x80;
    high = 0xBF;
    consumed = k + 1;
  }
  return len;
}

}  // namespace

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed = 1;
    const size_t len = valid_sequence(bytes, i, consumed);
    if (len == 0) {
      out += kReplacement;
      // The whole valid prefix is skipped under one replacement. For example, E2 82 41 consumes E2
      // 82 for one U+FFFD and then copies 41 as "A".
      i += consumed;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    }
  }
  return out;
}

}  // namespace quorlin::detail
