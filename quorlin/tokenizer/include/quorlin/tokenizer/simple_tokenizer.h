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

// Whether the character `c` belongs to words by the rule above; any other
// character, and kIllFormedUtf8 (quorlin/common/utf8.h), separates them.
// Lets a caller cut a text where no word is cut.
bool is_word_character(char32_t c);

// A stream over one text. Borrows the text and its tokenizer's Token.
class SimpleTokenStream {
 public:
  // Resets `token` for a new stream.
  SimpleTokenStream(std::string_view text, Token& token);

  bool advance();
  const Token& token() const { return *token_; }
  Token& token_mut() { return *token_; }
  // LowersAsciiTokens (token_stream.h): from the next advance on, tokens
  // that are all ASCII come out with A to Z lowered; offsets are unchanged.
  void lower_ascii_letters() { lower_ascii_ = true; }
  // True when the current token's text is all ASCII (valid after an
  // advance that returned true).
  bool token_is_ascii() const { return ascii_; }

 private:
  std::string_view text_;
  size_t cursor_ = 0;  // where the next search for a word starts
  // Finds the next token from cursor_, which is at a non-ASCII byte.
  bool scan_token();
  // Classifies the bytes from cursor_ up to the next non-ASCII byte (at
  // most 64) into the block; false when cursor_ is at a non-ASCII byte.
  bool load_block();
  // The word that starts at `start` and goes on at least to `from`.
  void finish_word(size_t start, size_t from);
  void emit(size_t start, size_t stop, bool ascii);

  bool ascii_ = true;
  bool lower_ascii_ = false;
  // Word bits of the unread tokens of the current block: bit i stands for
  // byte block_start_ + i. The block's bytes are ASCII and lie before cursor_.
  uint64_t block_words_ = 0;
  size_t block_start_ = 0;
  size_t block_len_ = 0;
  Token* token_;
};

using SimpleTokenizer = StreamTokenizer<SimpleTokenStream>;

}  // namespace quorlin
