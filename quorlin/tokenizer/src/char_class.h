// Character classes of the tokenizers.
#pragma once

#include <array>
#include <cstdint>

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

// For a character above U+007F: Alphabetic, or of general category Nd, Nl
// or No. Characters below U+10000 are answered from a bitmap built from
// the character database at first use.
bool is_alphanumeric_above_ascii(char32_t c);
// The same answer straight from the character database.
bool is_alphanumeric_from_database(char32_t c);

// The separators of the whitespace tokenizer: TAB, LF, FF, CR, SPACE.
inline bool is_ascii_whitespace(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

}  // namespace quorlin::detail
