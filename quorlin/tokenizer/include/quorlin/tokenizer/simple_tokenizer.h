// SimpleTokenizer: splits text into maximal runs of letters and digits.
//
// A character belongs to a word when it is an ASCII letter or digit, or,
// above U+007F, when it is Alphabetic or its general category is Nd, Nl or
// No. Everything else separates words and is dropped; bytes that are not
// well-formed UTF-8 separate words too. Offsets are byte offsets into the
// text; the token text is the word as written (no case change).
//
// The first stage of the "default" and "en_stem" analyzers. A tokenizer is
// used by one thread at a time; copies are independent.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// A stream over one text. Borrows the text and its tokenizer's Token.
class SimpleTokenStream {
 public:
  // Resets `token` for a new stream.
  SimpleTokenStream(std::string_view text, Token& token);

  bool advance();
  const Token& token() const { return *token_; }
  Token& token_mut() { return *token_; }

 private:
  std::string_view text_;
  size_t cursor_ = 0;  // where the next search for a word starts
  Token* token_;
};

using SimpleTokenizer = StreamTokenizer<SimpleTokenStream>;

}  // namespace quorlin
