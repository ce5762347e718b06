// A tokenizer that ignores its text and yields a fixed list of tokens: lets
// tests give overlapping tokens, or offsets no real analyzer produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/tokenizer/text_analyzer.h"
#include "quorlin/tokenizer/token.h"

namespace quorlin {

struct ListedToken {
  std::string text;
  uint64_t from;
  uint64_t to;
};

class ListedTokenStream {
 public:
  // The stream keeps pointers to the tokenizer's list and Token rather than copies, so both must
  // outlive the stream, and the Token is reset before the first advance.
  ListedTokenStream(const std::vector<ListedToken>& tokens, Token& token) : tokens_(&tokens), token_(&token) {
    token_->reset();
  }

  bool advance() {
    if (next_ == tokens_->size()) return false;
    const ListedToken& listed = (*tokens_)[next_++];
    token_->text = listed.text;
    token_->offset_from = listed.from;
    token_->offset_to = listed.to;
    // The position is bumped once per listed token and not taken from the list, so listed tokens
    // get consecutive positions whatever their offsets say.
    ++token_->position;
    return true;
  }
  const Token& token() const { return *token_; }
  Token& token_mut() { return *token_; }

 private:
  const std::vector<ListedToken>* tokens_;
  Token* token_;
  size_t next_ = 0;
};

class ListedTokenizer {
 public:
  explicit ListedTokenizer(std::vector<ListedToken> tokens) : tokens_(std::move(tokens)) {}
  // The text is ignored, so every stream yields the same list. All streams of one tokenizer write
  // into its single token_, so two streams alive at once overwrite each other's current token.
  ListedTokenStream token_stream(std::string_view /*text*/) { return ListedTokenStream(tokens_, token_); }

 private:
  std::vector<ListedToken> tokens_;
  Token token_;
};

inline TextAnalyzer listed_analyzer(std::vector<ListedToken> tokens) {
  return TextAnalyzer(ListedTokenizer(std::move(tokens)));
}

}  // namespace quorlin
