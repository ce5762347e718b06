// UTF-8 decoding for the tokenizers: one character at a time, never reading
// past the end, with ill-formed input reported instead of trusted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorlin::detail {

inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

struct DecodedChar {
  char32_t code;    // kIllFormed for an ill-formed sequence
  uint32_t length;  // bytes consumed: 1 for an ill-formed sequence
};

// Decodes the character at `p` (p < end). Accepts exactly the well-formed
// sequences of Unicode (no overlong forms, surrogates or values above
// U+10FFFF).
inline DecodedChar decode_utf8(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const size_t left = static_cast<size_t>(end - p);
  auto cont = [&](size_t i, unsigned char lo, unsigned char hi) { return i < left && p[i] >= lo && p[i] <= hi; };
  if (b0 < 0xC2) return {kIllFormed, 1};
  if (b0 < 0xE0) {
    if (!cont(1, 0x80, 0xBF)) return {kIllFormed, 1};
    return {(char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
  }
  if (b0 < 0xF0) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return {kIllFormed, 1};
    return {(char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F), 3};
  }
  if (b0 < 0xF5) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return {kIllFormed, 1};
    return {(char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                (p[3] & 0x3F),
            4};
  }
  return {kIllFormed, 1};
}

// True when every character of [p, end) is well-formed.
inline bool is_well_formed_utf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    const DecodedChar c = decode_utf8(p, end);
    if (c.code == kIllFormed) return false;
    p += c.length;
  }
  return true;
}

// Appends the UTF-8 form of a valid scalar value.
template <class String>
void append_utf8(String& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace quorlin::detail
