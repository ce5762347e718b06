/*
 * Checks lossy UTF-8 decoding and encoding. A truncated but valid prefix becomes one replacement
 * character, while an overlong form, a surrogate, a value past U+10FFFF or an invalid lead gives
 * one replacement per byte. Encoding is checked by decoding the result back.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin::detail {
namespace {

TEST(Utf8, DecodeLossy) {
  const char32_t R = kReplacementCharacter;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<char32_t> chars;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"ascii and nul", std::string("a\0b", 3), {'a', 0, 'b'}},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"extremes", "\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0x80, 0xFFFF, 0x10FFFF}},
      {"stray continuation", "\x80" "a", {R, 'a'}},
      {"overlong two-byte", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"truncated then ascii", "\xE2\x82" "a", {R, 'a'}},
      {"truncated at end", "a\xF0\x9F\x98", {'a', R}},
      {"invalid lead", "\xFF\xF5", {R, R}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.chars) << c.name;
}

TEST(Utf8, EncodeRoundTrips) {
  // These are the first and last values of each encoded length, plus both sides of the surrogate
  // range.
  for (char32_t c : {0x0U, 0x7FU, 0x80U, 0x7FFU, 0x800U, 0xD7FFU, 0xE000U, 0xFFFFU, 0x10000U, 0x10FFFFU}) {
    const Utf8Encoded e = encode_utf8(c);
    // Only the first len bytes of the array belong to the encoding.
    const std::string bytes(reinterpret_cast<const char*>(e.bytes.data()), e.len);
    EXPECT_EQ(decode_utf8_lossy(bytes), std::vector<char32_t>{c}) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace quorlin::detail
