// Character classes of the tokenizers.
#pragma once

#include <array>
#include <cstdint>

namespace quorlin::detail {

// ASCII letters and digits.
inline constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  std::array<bool, 128> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  return table;
}();

// For a character above U+007F: Alphabetic, or of general category Nd, Nl
// or No.
bool is_alphanumeric_above_ascii(char32_t c);

// The separators of the whitespace tokenizer: TAB, LF, FF, CR, SPACE.
inline bool is_ascii_whitespace(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
}

}  // namespace quorlin::detail
