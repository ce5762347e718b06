// Character classes of the tokenizers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quorlin/common/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorlin::detail {

// How the word splitter treats a byte: an ASCII separator, an ASCII letter
// or digit, or the first byte of something that must be decoded.
enum class ByteClass : uint8_t { Separator, Word, NonAscii };

inline constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> table{};
  for (int b = 0x80; b < 0x100; ++b) table[b] = ByteClass::NonAscii;
  for (int b = '0'; b <= '9'; ++b) table[b] = ByteClass::Word;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = ByteClass::Word;
  for (int b = 'a'; b <= 'z'; ++b) table[b] = ByteClass::Word;
  return table;
}();

// The classes of a block of kWordBlock bytes: bit i is set when byte i is
// an ASCII letter or digit (`word`), or 0x80 or more (`non_ascii`).
inline constexpr size_t kWordBlock = 64;
struct WordBlockClasses {
  uint64_t word;
  uint64_t non_ascii;
};

// Reads the kWordBlock bytes at `p`.
inline WordBlockClasses classify_word_block(const unsigned char* p) {
  WordBlockClasses classes{0, 0};
#ifdef __SSE2__
  // Bytes are signed here: adding 128 - lo moves the range lo..lo+n-1 to
  // -128..-128+n-1, so one compare tests it. Setting bit 0x20 folds capitals
  // onto small letters and leaves bytes of 0x80 and more at 0xA0 and more.
  for (size_t i = 0; i < kWordBlock; i += 16) {
    __m128i bytes;
    std::memcpy(&bytes, p + i, sizeof bytes);
    const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                                          _mm_set1_epi8(-128 + 26));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                         _mm_set1_epi8(-128 + 10));
    classes.word |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(letter, digit)))} << i;
    classes.non_ascii |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(bytes))} << i;
  }
#else
  for (size_t i = 0; i < kWordBlock; ++i) {
    classes.word |= uint64_t{kByteClasses[p[i]] == ByteClass::Word} << i;
    classes.non_ascii |= uint64_t{p[i] >> 7} << i;
  }
#endif
  return classes;
}

// `c` with A to Z lowered.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Copies 16 bytes, lowering A to Z when `lower`.
inline void copy_16(char* out, const char* from, bool lower) {
#ifdef __SSE2__
  __m128i bytes;
  std::memcpy(&bytes, from, sizeof bytes);
  if (lower) {
    const __m128i capital = _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(128 - 'A'))),
                                           _mm_set1_epi8(-128 + 26));
    bytes = _mm_or_si128(bytes, _mm_and_si128(capital, _mm_set1_epi8(0x20)));
  }
  std::memcpy(out, &bytes, sizeof bytes);
#else
  for (int i = 0; i < 16; ++i) out[i] = lower ? ascii_lower(from[i]) : from[i];
#endif
}

// For a character above U+007F: Alphabetic, or of general category Nd, Nl
// or No. Characters below U+10000 are answered from a bitmap built from
// the character database at first use.
bool is_alphanumeric_above_ascii(char32_t c);
// The same answer straight from the character database.
bool is_alphanumeric_from_database(char32_t c);

// For a decoded character above U+007F, or kIllFormedUtf8, which separates
// words as any byte of an ill-formed sequence does.
inline bool is_word_above_ascii(char32_t c) { return c != kIllFormedUtf8 && is_alphanumeric_above_ascii(c); }

// The separators of the whitespace tokenizer: TAB, LF, FF, CR, SPACE.
inline bool is_ascii_whitespace(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

}  // namespace quorlin::detail
