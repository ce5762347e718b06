// The word splitter's block path (64 ASCII bytes classified at once, tokens
// copied 16 bytes at a time) and the lower-casing it does for a fused
// LowerCaser, against a character-by-character model: words at every
// offset and length around the block and copy sizes, words that leave a
// block or meet non-ASCII bytes, and long mixed texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "char_class.h"
#include "quorlin/common/utf8.h"
#include "quorlin/tokenizer/lower_caser.h"
#include "quorlin/tokenizer/remove_long_filter.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

// Decodes every character and asks the character database.
std::vector<Tok> model_split(const std::string& text) {
  std::vector<Tok> out;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto* end = data + text.size();
  size_t start = SIZE_MAX;
  uint64_t position = 0;
  for (const uint8_t* p = data; p <= end;) {
    bool word = false;
    uint32_t length = 1;
    if (p != end) {
      const Utf8Char c = decode_utf8_char(p, end);
      length = c.length;
      word = c.code != kIllFormedUtf8 && (c.code < 0x80 ? std::isalnum(static_cast<int>(c.code)) != 0
                                                         : detail::is_alphanumeric_from_database(c.code));
    }
    const auto at = static_cast<size_t>(p - data);
    if (word && start == SIZE_MAX) start = at;
    if (!word && start != SIZE_MAX) {
      out.push_back({text.substr(start, at - start), start, at, position++});
      start = SIZE_MAX;
    }
    p += length;
  }
  return out;
}

std::vector<Tok> split(const std::string& text) {
  SimpleTokenizer tokenizer;
  return drain(tokenizer.token_stream(text));
}

TEST(SimpleTokenizerBlocks, WordOfEveryLengthAtEveryOffset) {
  // What follows the word: nothing, an ASCII separator, a letter that must
  // be decoded (it continues the word), a non-ASCII separator, a stray byte.
  const std::vector<std::string> tails = {"", " z", "\u00E9z", "\u201D z", "\xFF" "z"};
  for (const std::string& tail : tails) {
    for (size_t offset = 0; offset <= 70; ++offset) {
      for (size_t length = 1; length <= 80; ++length) {
        std::string text(offset, offset % 3 == 0 ? ' ' : ',');
        for (size_t i = 0; i < length; ++i) text.push_back("aZ9q"[i % 4]);
        text += tail;
        ASSERT_EQ(split(text), model_split(text)) << "offset " << offset << ", length " << length << ", tail "
                                                  << ::testing::PrintToString(tail);
      }
    }
  }
}

TEST(SimpleTokenizerBlocks, LongMixedTextsMatchTheModel) {
  std::mt19937 rng(23);
  const std::vector<std::string> pieces = {"the", "Of", "AND", "x", "42", "supercalifragilistic",
                                           "\u00C9t\u00E9", "\u0391\u03B2", "\u65E5", "\u2014", "\u00A0",
                                           "\xC3", "\xE2\x80", "\xFF"};
  const std::string separators = " ,.;\n\t-'\"_";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t target = rng() % 400;
    while (text.size() < target) {
      if (rng() % 3 == 0) {
        text.push_back(separators[rng() % separators.size()]);
      } else {
        // Mostly ASCII: the non-ASCII pieces come one time in eight.
        const size_t pick = rng() % 8 == 0 ? rng() % pieces.size() : rng() % 6;
        text += pieces[pick];
      }
    }
    ASSERT_EQ(split(text), model_split(text)) << "round " << round;
  }
}

// The "default" analyzer lowers ASCII tokens in the tokenizer; the result
// must be what lower-casing each token of the plain splitter gives, and a
// splitter without a lower-caser keeps the case.
TEST(SimpleTokenizerBlocks, FusedLowerCasingMatchesTheSeparateFilter) {
  std::mt19937 rng(5);
  const std::vector<std::string> pieces = {"The",    "QUICK", "bRoWn", "X",  "2024", "Zz", "@[`{",
                                           "\u00C9COLE", "\u0130", "\u03A3\u0391", "\u00DF", "LONGWORDLONGWORDLONGWORDLONGWORDLONGWORD"};
  TextAnalyzer analyzer = default_analyzer();
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const size_t target = rng() % 300;
    while (text.size() < target) {
      text += pieces[rng() % pieces.size()];
      text.push_back(" ,\n"[rng() % 3]);
    }
    std::vector<Tok> expected;
    std::string scratch;
    for (Tok t : model_split(text)) {
      if (t.text.size() >= kDefaultTokenLengthLimit) continue;
      to_lower_case(t.text, scratch);
      expected.push_back(std::move(t));
    }
    // Positions of dropped tokens are skipped, so compare texts and offsets.
    const std::vector<Tok> got = analyze(analyzer, text);
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].text, expected[i].text) << "round " << round;
      ASSERT_EQ(got[i].from, expected[i].from) << "round " << round;
    }
    SimpleTokenizer plain;
    RemoveLongFilter long_filter(kDefaultTokenLengthLimit);
    for (const Tok& t : drain(long_filter.wrap(plain.token_stream(text)))) {
      ASSERT_EQ(t.text, text.substr(t.from, t.to - t.from)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace quorlin
