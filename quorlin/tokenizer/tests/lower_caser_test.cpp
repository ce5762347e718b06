// Lower-casing: the full per-character mapping, the ASCII fast path at
// every block boundary, and agreement with a per-character model.
#include "quorlin/tokenizer/lower_caser.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/tokenizer/simple_tokenizer.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

std::string lower(std::string text) {
  std::string scratch;
  to_lower_case(text, scratch);
  return text;
}

TEST(LowerCaser, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string lowered;
  };
  const std::vector<Case> cases = {
      {"ascii", "AB", "ab"},
      {"ascii mixed", "Hello World 42!", "hello world 42!"},
      {"ascii around the letters", "@[`{", "@[`{"},
      {"latin-1 capital", "\u00C0B", "\u00E0b"},
      {"latin-1 below U+00C0 unchanged", "\u00B5\u00AA\u00BA", "\u00B5\u00AA\u00BA"},
      {"dotted capital I expands", "\u0130", "i\u0307"},
      {"sharp s stays", "\u00DF", "\u00DF"},
      {"capital sharp s", "\u1E9E", "\u00DF"},
      {"sigma has no final form", "\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},
      {"final sigma kept", "\u03C2", "\u03C2"},
      {"capital I is never dotless", "I\u00C9", "i\u00E9"},
      {"length grows", "\u023A", "\u2C65"},
      {"cyrillic", "\u041C\u041E\u0421\u041A\u0412\u0410", "\u043C\u043E\u0441\u043A\u0432\u0430"},
      {"deseret (four bytes)", "\U00010400", "\U00010428"},
      {"titlecase digraph", "\u01C5", "\u01C6"},
      {"ill-formed bytes copied", "A\xFF\xC3", "a\xFF\xC3"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lower(c.text), c.lowered) << c.name;
}

// Every ASCII byte at every offset of buffers that cross the 8-, 32- and
// 64-byte steps, with and without a non-ASCII byte after it (which sends
// the whole text down the Unicode path).
TEST(LowerCaser, AsciiPathAtEveryOffset) {
  for (size_t length : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 129u}) {
    for (size_t at = 0; at < length; ++at) {
      for (int b = 0; b < 128; ++b) {
        std::string text(length, 'Q');
        text[at] = static_cast<char>(b);
        std::string expected(length, 'q');
        expected[at] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        ASSERT_TRUE(detail::is_ascii(text));
        ASSERT_EQ(lower(text), expected) << length << " " << at << " " << b;
      }
      std::string text(length, 'Q');
      text[at] = '\xC9';  // a lone lead byte: not ASCII, copied unchanged
      EXPECT_FALSE(detail::is_ascii(text)) << length << " " << at;
      std::string expected(length, 'q');
      expected[at] = '\xC9';
      EXPECT_EQ(lower(text), expected) << length << " " << at;
    }
  }
}

// The slow model: ICU's full lower-case mapping of each character alone, in
// the root locale.
std::string lower_slowly(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    UChar source[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(source, n, c);
    UChar lowered[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = u_strToLower(lowered, 8, source, n, "", &status);
    EXPECT_TRUE(U_SUCCESS(status));
    for (int32_t k = 0; k < count;) {
      UChar32 l = 0;
      U16_NEXT(lowered, k, count, l);
      append_code_point(out, l);
    }
  }
  return out;
}

TEST(LowerCaser, EveryCharacterMatchesTheFullMapping) {
  // In slices, so that a mismatch names a small range.
  for (UChar32 first = 0; first < 0x110000; first += 0x1000) {
    std::string text;
    for (UChar32 c = first; c < first + 0x1000; ++c) {
      if (c < 0xD800 || c > 0xDFFF) append_code_point(text, c);
    }
    ASSERT_EQ(lower(text), lower_slowly(text)) << std::hex << "from U+" << first;
  }
}

TEST(LowerCaser, KeepsOffsetsAndPositions) {
  SimpleTokenizer tokenizer;
  LowerCaser caser;
  EXPECT_EQ(drain(caser.wrap(tokenizer.token_stream("\u00C0B AB \u0130x"))),
            (std::vector<Tok>{{"\u00E0b", 0, 3, 0}, {"ab", 4, 6, 1}, {"i\u0307x", 7, 10, 2}}));
}

}  // namespace
}  // namespace quorlin
