// The word splitter under "default" and "en_stem": which characters make
// words, byte offsets, positions, and ill-formed input.
#include "quorlin/tokenizer/simple_tokenizer.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/common/utf8.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

// A fresh tokenizer for each call; drain also checks that each token has position_length 1 and
// that the stream stays finished.
std::vector<Tok> split(std::string_view text) {
  SimpleTokenizer tokenizer;
  return drain(tokenizer.token_stream(text));
}

TEST(SimpleTokenizer, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Tok> tokens;
  };
  // Word characters are letters and numbers of every kind (decimal digits of any script, letter
  // numbers, other numbers such as superscripts); underscore, apostrophe, currency signs, the
  // no-break space, dashes and emoji separate words. Offsets are in bytes, so "café" ends at 5 and
  // the ideographs take 3 bytes each.
  const std::vector<Case> cases = {
      {"words and digits", "Hello, World! 42", {{"Hello", 0, 5, 0}, {"World", 7, 12, 1}, {"42", 14, 16, 2}}},
      {"two-byte letter", "café", {{"café", 0, 5, 0}}},
      {"underscore splits", "foo_bar", {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}}},
      {"apostrophe splits", "don't", {{"don", 0, 3, 0}, {"t", 4, 5, 1}}},
      {"empty", "", {}},
      {"separators only", " ,.;-\t\n", {}},
      {"word at the end", "  ab", {{"ab", 2, 4, 0}}},
      {"runs of separators", "a  ,  b", {{"a", 0, 1, 0}, {"b", 6, 7, 1}}},
      {"other number (superscript two)", "x\u00B2y", {{"x\u00B2y", 0, 4, 0}}},
      {"decimal digits of another script", "\u0663\u0664 7", {{"\u0663\u0664", 0, 4, 0}, {"7", 5, 6, 1}}},
      {"letter number (roman twelve)", "\u216B", {{"\u216B", 0, 3, 0}}},
      {"ideographs", "\u65E5\u672C \u8A9E", {{"\u65E5\u672C", 0, 6, 0}, {"\u8A9E", 7, 10, 1}}},
      {"four-byte letter", "a\U0001D400b", {{"a\U0001D400b", 0, 6, 0}}},
      {"currency sign separates", "a\u20ACb", {{"a", 0, 1, 0}, {"b", 4, 5, 1}}},
      {"no-break space separates", "a\u00A0b", {{"a", 0, 1, 0}, {"b", 3, 4, 1}}},
      {"em dash separates", "a\u2014b", {{"a", 0, 1, 0}, {"b", 4, 5, 1}}},
      {"emoji separates", "a\U0001F600b", {{"a", 0, 1, 0}, {"b", 5, 6, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.tokens) << c.name;
}

TEST(SimpleTokenizer, IllFormedBytesSeparateWords) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Tok> tokens;
  };
  // Each ill-formed sequence acts as a separator, never as part of a word, including overlong
  // forms, encoded surrogates and values above U+10FFFF. In "\xE6\x97c" the truncated sequence
  // covers two bytes, so "c" starts at offset 2 with position 0.
  const std::vector<Case> cases = {
      {"stray byte", "a\xFF" "b", {{"a", 0, 1, 0}, {"b", 2, 3, 1}}},
      {"lone continuation", "a\x80\x80" "b", {{"a", 0, 1, 0}, {"b", 3, 4, 1}}},
      {"truncated at the end", "ab\xC3", {{"ab", 0, 2, 0}}},
      {"truncated three-byte", "\xE6\x97" "c", {{"c", 2, 3, 0}}},
      {"overlong slash", "a\xC0\xAF" "b", {{"a", 0, 1, 0}, {"b", 3, 4, 1}}},
      {"encoded surrogate", "x\xED\xA0\x80y", {{"x", 0, 1, 0}, {"y", 4, 5, 1}}},
      {"above U+10FFFF", "x\xF4\x90\x80\x80y", {{"x", 0, 1, 0}, {"y", 5, 6, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.tokens) << c.name;
}

// Others cut texts between words by is_word_character: it must join or
// split two letters exactly as the splitter does, for every character.
TEST(SimpleTokenizer, IsWordCharacterAnswersAsTheSplitterDoes) {
  SimpleTokenizer tokenizer;
  int mismatches = 0;
  // Each code point is placed between two "a"s; the characters count as joined only when the first
  // token ends at the end of the text, that is, covers all three. Surrogates are skipped because
  // they have no UTF-8 form.
  for (char32_t c = 0; c < 0x110000 && mismatches < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "a";
    append_code_point(text, static_cast<UChar32>(c));
    text += 'a';
    auto stream = tokenizer.token_stream(text);
    const bool joined = stream.advance() && stream.token().offset_to == text.size();
    if (joined != is_word_character(c)) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c);
      ++mismatches;
    }
  }
  // The ill-formed marker must never count as a word character, which matches ill-formed bytes
  // splitting words above.
  EXPECT_FALSE(is_word_character(kIllFormedUtf8));
}

TEST(SimpleTokenizer, TokenBeforeFirstAdvanceIsReset) {
  SimpleTokenizer tokenizer;
  {
    auto stream = tokenizer.token_stream("first stream");
    while (stream.advance()) {
    }
  }
  auto stream = tokenizer.token_stream("x");
  EXPECT_EQ(stream.token(), Token{});
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(tok(stream.token()), (Tok{"x", 0, 1, 0}));
}

// The slow obvious splitter: ICU decodes and classifies every character,
// ASCII included.
std::vector<Tok> split_slowly(const std::string& text) {
  std::vector<Tok> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // start is -1 while no word is open; close emits the open word ending at byte `at` and numbers
  // words in the order found.
  int64_t start = -1;
  uint64_t position = 0;
  auto close = [&](int32_t at) {
    if (start < 0) return;
    out.push_back({text.substr(start, at - start), static_cast<uint64_t>(start), static_cast<uint64_t>(at), position++});
    start = -1;
  };
  while (i < length) {
    const int32_t at = i;
    UChar32 c = 0;
    // For ill-formed bytes U8_NEXT gives a negative code point, which none of the property tests
    // below accepts, so it separates words here as it does in the fast splitter.
    U8_NEXT(s, i, length, c);
    const int8_t type = u_charType(c);
    // The reference word class: the Alphabetic property, or general category decimal digit, letter
    // number or other number.
    const bool word = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                      type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (word && start < 0) start = at;
    if (!word) close(at);
  }
  // Closes a word that runs to the end of the text.
  close(length);
  return out;
}

TEST(SimpleTokenizer, MatchesCharacterByCharacterClassification) {
  // Mostly ASCII, plus characters near the class boundaries and random ones
  // from every plane.
  const std::vector<char32_t> pool = {
      'a', 'Z', '0', '9', ' ', '_', '\'', '-', '.', 0xAA, 0xB2, 0xB5, 0xB7, 0xBA, 0xBC, 0xC0, 0xD7, 0xDF, 0xF7,
      0x0301, 0x0345, 0x0660, 0x0E31, 0x16EE, 0x2070, 0x2160, 0x2460, 0x3007, 0x3000, 0xFF10, 0xFF21, 0x1F600,
      0x10140, 0x1D7CE};
  // The fixed seed makes failures reproducible. Texts are 0 to 39 characters long: half come from
  // the pool near class boundaries, three in ten are printable ASCII (0x20 to 0x7E), and the rest
  // are any scalar value outside the surrogate range.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 40);
    for (int k = 0; k < length; ++k) {
      char32_t c = 0;
      const unsigned pick = rng() % 10;
      if (pick < 5) {
        c = pool[rng() % pool.size()];
      } else if (pick < 8) {
        c = 0x20 + rng() % 0x5F;
      } else {
        do {
          c = rng() % 0x110000;
        } while (c >= 0xD800 && c <= 0xDFFF);
      }
      append_code_point(text, static_cast<UChar32>(c));
    }
    // ASSERT stops at the first round that differs, so the reported round names the text to
    // replay.
    ASSERT_EQ(split(text), split_slowly(text)) << "round " << round;
  }
}

}  // namespace
}  // namespace quorlin
