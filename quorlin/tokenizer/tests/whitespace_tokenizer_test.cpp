// Splitting at exactly the five ASCII whitespace characters.
#include "quorlin/tokenizer/whitespace_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "token_test_support.h"

namespace quorlin {
namespace {

TEST(WhitespaceTokenizer, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Tok> tokens;
  };
  const std::vector<Case> cases = {
      {"vertical tab is no separator", "a\tb\vc", {{"a", 0, 1, 0}, {"b\vc", 2, 5, 1}}},
      {"spaces only", "   ", {}},
      {"empty", "", {}},
      {"every separator", "a\tb\nc\fd\re f", {{"a", 0, 1, 0}, {"b", 2, 3, 1}, {"c", 4, 5, 2}, {"d", 6, 7, 3},
                                               {"e", 8, 9, 4}, {"f", 10, 11, 5}}},
      {"keeps case and punctuation", " Hello, World! ", {{"Hello,", 1, 7, 0}, {"World!", 8, 14, 1}}},
      {"unicode spaces belong to tokens", "a\u00A0b\u3000c", {{"a\u00A0b\u3000c", 0, 8, 0}}},
      {"no length limit", std::string(100, 'x'), {{std::string(100, 'x'), 0, 100, 0}}},
      {"separator runs", "a  \t\n b", {{"a", 0, 1, 0}, {"b", 6, 7, 1}}},
  };
  for (const Case& c : cases) {
    // A fresh tokenizer per case, so no state carries over between cases.
    WhitespaceTokenizer tokenizer;
    EXPECT_EQ(drain(tokenizer.token_stream(c.text)), c.tokens) << c.name;
  }
}

}  // namespace
}  // namespace quorlin
