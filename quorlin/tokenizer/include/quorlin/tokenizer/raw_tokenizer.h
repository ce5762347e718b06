// RawTokenizer: the whole text as one token, the empty text included.
//
// The "raw" analyzer, for identifiers such as paths that must match
// exactly. No length limit. A tokenizer is used by one thread at a time;
// copies are independent.
#pragma once

#include <string_view>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// Yields its one token once. Borrows its tokenizer's Token.
class RawTokenStream {
 public:
  // Sets `token` to the whole text at position 0.
  RawTokenStream(std::string_view text, Token& token) : token_(&token) {
    token.reset();
    token.text.assign(text);
    token.offset_to = text.size();
    token.position = 0;
  }

  bool advance() {
    const bool pending = pending_;
    pending_ = false;
    return pending;
  }
  const Token& token() const { return *token_; }
  Token& token_mut() { return *token_; }

 private:
  bool pending_ = true;
  Token* token_;
};

using RawTokenizer = StreamTokenizer<RawTokenStream>;

}  // namespace quorlin
