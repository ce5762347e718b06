// Helpers shared by the tokenizer tests: run a stream to its end and compare
// the tokens with short expectations.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "quorlin/tokenizer/text_analyzer.h"
#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// A token as the tables write it: text, offsets, position.
struct Tok {
  std::string text;
  uint64_t from = 0;
  uint64_t to = 0;
  uint64_t position = 0;
  friend bool operator==(const Tok&, const Tok&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{\"" << t.text << "\" " << t.from << ".." << t.to << " @" << t.position << "}";
}

inline Tok tok(const Token& token) { return {token.text, token.offset_from, token.offset_to, token.position}; }

// Every token of a concrete stream (advance / token_mut).
template <TokenStreamLike S>
std::vector<Tok> drain(S stream) {
  std::vector<Tok> out;
  while (stream.advance()) {
    EXPECT_EQ(stream.token().position_length, 1u);
    out.push_back(tok(stream.token()));
  }
  EXPECT_FALSE(stream.advance()) << "a finished stream stays finished";
  return out;
}

// Every token of `text` through the analyzer's boxed stream.
inline std::vector<Tok> analyze(TextAnalyzer& analyzer, std::string_view text) {
  std::vector<Tok> out;
  auto stream = analyzer.token_stream(text);
  stream->process([&](const Token& token) { out.push_back(tok(token)); });
  EXPECT_FALSE(stream->advance());
  return out;
}

// Appends the UTF-8 form of a scalar value (ICU's encoder, independent of
// the library's own).
inline void append_code_point(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<size_t>(n));
}

inline std::vector<std::string> texts(const std::vector<Tok>& tokens) {
  std::vector<std::string> out;
  for (const Tok& t : tokens) out.push_back(t.text);
  return out;
}

}  // namespace quorlin
