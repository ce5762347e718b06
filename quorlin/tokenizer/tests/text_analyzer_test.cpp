// Composing pipelines, copying analyzers, and the stream operations behind
// the boxed interface.
#include "quorlin/tokenizer/text_analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/tokenizer/lower_caser.h"
#include "quorlin/tokenizer/raw_tokenizer.h"
#include "quorlin/tokenizer/remove_long_filter.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "quorlin/tokenizer/stemmer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"
#include "quorlin/tokenizer/whitespace_tokenizer.h"
#include "token_test_support.h"

namespace quorlin {
namespace {

TEST(TextAnalyzer, FiltersRunInTheOrderGiven) {
  // Lower-casing before the limit sees the grown text: U+0130 is two bytes,
  // its lower-case form three.
  const std::string word = "\u0130\u0130";  // 4 bytes, 6 when lowered
  // With a limit of 5, limit_first measures the 4-byte word and keeps it before lowering makes it
  // 6 bytes; lower_first measures 6 bytes and drops it.
  TextAnalyzer limit_first =
      TextAnalyzer::builder(WhitespaceTokenizer()).filter(RemoveLongFilter(5)).filter(LowerCaser()).build();
  TextAnalyzer lower_first =
      TextAnalyzer::builder(WhitespaceTokenizer()).filter(LowerCaser()).filter(RemoveLongFilter(5)).build();
  EXPECT_EQ(analyze(limit_first, word), (std::vector<Tok>{{"i\u0307i\u0307", 0, 4, 0}}));
  EXPECT_TRUE(analyze(lower_first, word).empty());

  TextAnalyzer stem_whitespace =
      TextAnalyzer::builder(WhitespaceTokenizer()).filter(LowerCaser()).filter(Stemmer()).build();
  EXPECT_EQ(texts(analyze(stem_whitespace, "Running\u00A0x dogs")),
            (std::vector<std::string>{"running\u00A0x", "dog"}));
}

TEST(TextAnalyzer, CopiesAreIndependent) {
  TextAnalyzer original = en_stem_analyzer();
  TextAnalyzer copy = original;
  TextAnalyzer assigned = raw_analyzer();
  // Copy assignment replaces the raw pipeline with the en_stem one.
  assigned = original;
  // Streams of different copies interleave without sharing a Token or a
  // stemmer.
  auto a = original.token_stream("running dogs");
  auto b = copy.token_stream("ponies cats");
  auto c = assigned.token_stream("hopping");
  std::vector<std::string> got;
  // Two rounds of next() across the three streams interleave them; "hopping" has one token, so c
  // gives nothing in the second round and five texts result.
  for (int i = 0; i < 2; ++i) {
    for (TokenStream* s : {a.get(), b.get(), c.get()}) {
      if (Token* token = s->next()) got.push_back(token->text);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"run", "poni", "hop", "dog", "cat"}));
}

TEST(TextAnalyzer, StreamOperations) {
  TextAnalyzer analyzer = default_analyzer();
  auto stream = analyzer.token_stream("One two");
  // Before the first advance the token is the reset one.
  EXPECT_EQ(stream->token(), Token{});
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(tok(stream->token()), (Tok{"one", 0, 3, 0}));
  // token_mut edits the current token in place, and token() sees the edit.
  stream->token_mut().text = "edited";
  EXPECT_EQ(stream->token().text, "edited");
  Token* next = stream->next();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(tok(*next), (Tok{"two", 4, 7, 1}));
  EXPECT_EQ(stream->next(), nullptr);
  int calls = 0;
  // process on a finished stream must not call the callback.
  stream->process([&](const Token&) { ++calls; });
  EXPECT_EQ(calls, 0);

  TextAnalyzer raw = raw_analyzer();
  // The raw tokenizer gives exactly one token for the whole text, even an empty one: zero offsets,
  // position 0, position_length 1.
  auto once = raw.token_stream("");
  int seen = 0;
  once->process([&](const Token& token) {
    ++seen;
    const Token expected{.offset_from = 0, .offset_to = 0, .position = 0, .text = "", .position_length = 1};
    EXPECT_EQ(token, expected);
  });
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(once->advance());
}

// One analyzer reused over three rounds: each new stream must restart positions and offsets at 0.
// "Été" keeps its byte span 0..5 after lowering because É and é both take two bytes.
TEST(TextAnalyzer, ReusedAnalyzerStartsEachStreamAfresh) {
  TextAnalyzer analyzer = default_analyzer();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(analyze(analyzer, "\u00C9t\u00E9 Long"), (std::vector<Tok>{{"\u00E9t\u00E9", 0, 5, 0}, {"long", 6, 10, 1}}));
    EXPECT_EQ(analyze(analyzer, "b"), (std::vector<Tok>{{"b", 0, 1, 0}}));
  }
}

}  // namespace
}  // namespace quorlin
