// The root and path prefixes of a facet's encoded path.
#include "quorlin/tokenizer/facet_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/tokenizer/text_analyzer.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

using namespace std::string_literals;

TEST(FacetTokenStream, RootAndEveryPrefix) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> tokens;
  };
  // Path steps are separated by NUL bytes, which is why these use the "s" literal. The first token
  // is always the empty root, followed by each longer prefix, so "a\0b\0c" gives four tokens and
  // an empty path only the root.
  const std::vector<Case> cases = {
      {"three steps", "a\0b\0c"s, {"", "a", "a\0b"s, "a\0b\0c"s}},
      {"one step", "a", {"", "a"}},
      {"empty path", "", {""}},
      {"longer steps", "top\0mid"s, {"", "top", "top\0mid"s}},
  };
  // The token starts out with stale text, position and offset_to; every emitted token must still
  // have position 0, zero offsets and position_length 1.
  for (const Case& c : cases) {
    Token token;
    token.text = "stale";
    token.position = 9;
    token.offset_to = 4;
    FacetTokenStream stream(c.path, token);
    std::vector<std::string> got;
    while (stream.advance()) {
      EXPECT_EQ(stream.token().position, 0u);
      EXPECT_EQ(stream.token().offset_from, 0u);
      EXPECT_EQ(stream.token().offset_to, 0u);
      EXPECT_EQ(stream.token().position_length, 1u);
      got.push_back(stream.token().text);
    }
    // One more advance after the end must keep returning false.
    EXPECT_FALSE(stream.advance());
    EXPECT_EQ(got, c.tokens) << c.name;
  }
}

TEST(FacetTokenStream, WorksBehindTheStreamInterface) {
  TextAnalyzer analyzer{FacetTokenizer()};
  std::vector<std::string> got;
  // Two paths through one analyzer: the second "" shows that the stream for "z" starts again from
  // the root instead of carrying on from the first stream.
  for (const std::string& path : {"x\0y"s, "z"s}) {  // the second stream starts from a reset token
    auto stream = analyzer.token_stream(path);
    while (Token* token = stream->next()) got.push_back(token->text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"", "x", "x\0y"s, "", "z"}));
}

}  // namespace
}  // namespace quorlin
