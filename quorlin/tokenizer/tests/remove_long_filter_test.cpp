// The length limit: measured in bytes before lower-casing, and a dropped
// token still uses up its position.
#include "quorlin/tokenizer/remove_long_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/tokenizer/simple_tokenizer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

TEST(RemoveLongFilter, LimitInBytesLeavesPositionGaps) {
  struct Case {
    const char* name;
    std::string long_word;
    bool kept;
  };
  // Under the default analyzer a 39-byte word is kept and a 40-byte word dropped. The count is in
  // bytes, not characters: 19 copies of the two-byte "é" make 38 bytes and stay, while 20 copies
  // make 40 and go.
  const std::vector<Case> cases = {
      {"39 letters kept", repeat("x", 39), true},
      {"40 letters dropped", repeat("x", 40), false},
      {"45 letters dropped", repeat("x", 45), false},
      {"19 two-byte letters (38 bytes) kept", repeat("\u00E9", 19), true},
      {"20 two-byte letters (40 bytes) dropped", repeat("\u00E9", 20), false},
      // 19 x U+0130 + "a" is 39 bytes; lower-cased it is 58, but the limit
      // is applied before lower-casing.
      {"grows past the limit when lowered, kept", repeat("\u0130", 19) + "a", true},
  };
  TextAnalyzer analyzer = default_analyzer();
  for (const Case& c : cases) {
    // The word sits between "a" and "b", so "b" starts at byte 2 + size + 1; with 40 x's that is
    // byte 43.
    const std::string text = "a " + c.long_word + " b";
    const auto tokens = analyze(analyzer, text);
    const uint64_t b_at = 2 + c.long_word.size() + 1;
    if (c.kept) {
      ASSERT_EQ(tokens.size(), 3u) << c.name;
      EXPECT_EQ(tokens[1].position, 1u) << c.name;
    } else {
      // A dropped word leaves "b" at position 2, not 1: the removed token still used up its
      // position.
      EXPECT_EQ(tokens, (std::vector<Tok>{{"a", 0, 1, 0}, {"b", b_at, b_at + 1, 2}})) << c.name;
    }
  }
}

TEST(RemoveLongFilter, OtherLimits) {
  SimpleTokenizer tokenizer;
  // A limit of 3 keeps tokens shorter than 3 bytes, so "abc" and "abcd" are dropped and "ab" and
  // "a" stay.
  RemoveLongFilter filter(3);
  EXPECT_EQ(texts(drain(filter.wrap(tokenizer.token_stream("ab abc abcd a")))), (std::vector<std::string>{"ab", "a"}));
  // With a limit of 0 no token is short enough, so nothing comes out.
  RemoveLongFilter none(0);
  EXPECT_TRUE(drain(none.wrap(tokenizer.token_stream("ab abc"))).empty());
}

}  // namespace
}  // namespace quorlin
