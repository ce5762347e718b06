// UTF-8 decoding of query texts and encoding of their characters, for the
// specialisation of the parametric automaton.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorlin::detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The characters of `text`. Each maximal ill-formed subsequence (overlong
// forms, surrogates, code points past U+10FFFF, truncated or stray bytes)
// becomes one U+FFFD, so no byte string is refused.
std::vector<char32_t> decode_utf8_lossy(std::string_view text);

struct Utf8Encoded {
  std::array<std::uint8_t, 4> bytes{};
  std::uint32_t len = 0;
};

// Precondition: `c` is a Unicode scalar value.
Utf8Encoded encode_utf8(char32_t c);

}  // namespace quorlin::detail
