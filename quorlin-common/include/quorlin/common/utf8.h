// UTF-8 checking, decoding and encoding shared by every layer that reads text
// from bytes: terms and stored documents, index metadata, the managed-file
// list, the tokenizers and the JSON reader and writer.
//
// "Well-formed" always means the strict form: no overlong encodings, no
// UTF-16 surrogates, nothing above U+10FFFF, no cut sequences.
//
// Pure functions over borrowed bytes; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorlin {

// The code reported for an ill-formed sequence; never a scalar value.
inline constexpr char32_t kIllFormedUtf8 = 0xFFFFFFFF;

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kUtf8ReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Char {
  char32_t code;    // kIllFormedUtf8 for an ill-formed sequence
  uint32_t length;  // bytes consumed: 1 for an ill-formed sequence
};

// Decodes the character at `p`. Precondition: p < end. Never reads at or past
// `end`.
inline Utf8Char decode_utf8_char(const uint8_t* p, const uint8_t* end) {
  const uint8_t b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const size_t left = static_cast<size_t>(end - p);
  auto cont = [&](size_t i, uint8_t lo, uint8_t hi) { return i < left && p[i] >= lo && p[i] <= hi; };
  if (b0 < 0xC2) return {kIllFormedUtf8, 1};
  if (b0 < 0xE0) {
    if (!cont(1, 0x80, 0xBF)) return {kIllFormedUtf8, 1};
    return {(char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F), 2};
  }
  // The bounds of the second byte rule out overlongs, surrogates (ED A0..BF)
  // and code points past U+10FFFF (F4 90..BF).
  if (b0 < 0xF0) {
    const uint8_t lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF)) return {kIllFormedUtf8, 1};
    return {(char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F), 3};
  }
  if (b0 < 0xF5) {
    const uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xBF) || !cont(3, 0x80, 0xBF)) return {kIllFormedUtf8, 1};
    return {(char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                (p[3] & 0x3F),
            4};
  }
  return {kIllFormedUtf8, 1};
}

// The length of the well-formed sequence that starts at `p` (1 for ASCII), or
// 0 when it is ill-formed or cut by the end of the `available` bytes.
// Precondition: available >= 1.
inline size_t utf8_sequence_length(const uint8_t* p, size_t available) {
  const Utf8Char c = decode_utf8_char(p, p + available);
  return c.code == kIllFormedUtf8 ? 0 : c.length;
}

// Whether all of `bytes` is well-formed UTF-8 (the empty span is).
[[nodiscard]] bool is_valid_utf8(std::span<const uint8_t> bytes);

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// `bytes` as text, each maximal ill-formed subsequence (the longest prefix of
// a sequence that could still have been completed, or else one byte) replaced
// by one U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::span<const uint8_t> bytes);

// Appends the UTF-8 form of `c`. Precondition: `c` is a Unicode scalar value
// (or a surrogate, which the JSON reader never passes on its own).
void append_utf8(std::string& out, char32_t c);

}  // namespace quorlin
