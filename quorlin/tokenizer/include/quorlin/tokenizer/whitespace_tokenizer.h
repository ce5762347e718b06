// WhitespaceTokenizer: splits text at ASCII whitespace only.
//
// A token is a maximal run of characters other than TAB, LF, FF, CR and
// SPACE; vertical tab, no-break space and every other Unicode space belong
// to tokens. No case change and no length limit. The "whitespace" analyzer.
// A tokenizer is used by one thread at a time; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// A stream over one text. Borrows the text and its tokenizer's Token.
class WhitespaceTokenStream {
 public:
  // Resets `token` for a new stream.
  WhitespaceTokenStream(std::string_view text, Token& token);

  bool advance();
  const Token& token() const { return *token_; }
  Token& token_mut() { return *token_; }

 private:
  std::string_view text_;
  size_t cursor_ = 0;
  Token* token_;
};

using WhitespaceTokenizer = StreamTokenizer<WhitespaceTokenStream>;

}  // namespace quorlin
