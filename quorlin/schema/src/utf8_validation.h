// Strict UTF-8 validation for texts read from terms and stored documents:
// no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorlin::detail {

inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: stored bodies are mostly ASCII prose
    // (bench/document_encoding_bench.cpp: BM_DeserializeChunk/65536/0 went
    // from 0.57 to 9.4 GB/s; 7.1 GB/s with an accented word in eight).
    uint64_t chunk;
    while (end - p >= 8 && (std::memcpy(&chunk, p, 8), (chunk & 0x8080808080808080u) == 0)) p += 8;
    if (p == end) break;
    const uint8_t lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    size_t len = 0;
    uint8_t lo = 0x80;  // bounds of the second byte, which rule out overlongs and surrogates
    uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += len;
  }
  return true;
}

}  // namespace quorlin::detail
