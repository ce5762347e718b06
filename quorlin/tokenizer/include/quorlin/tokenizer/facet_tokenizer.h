// FacetTokenizer and FacetTokenStream: the root and every prefix of a
// facet's encoded path.
//
// An encoded path is its steps joined by the byte 0x00 (the facet's term
// text). The stream yields the root (empty text), then each ancestor path,
// then the whole path: a 0x00 b gives "", "a", "a\0b". Every token has
// position 0 and offsets 0. The empty path gives the root only.
//
// Used by the segment writer for facet values, with a Token of its own; a
// stream borrows the path and the Token. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

class FacetTokenStream final : public TokenStream {
 public:
  // Resets `token` (empty text, offsets 0, position 0, position_length 1).
  FacetTokenStream(std::string_view encoded_path, Token& token);

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  enum class State : uint8_t { RootPending, Emitted, Finished };

  std::string_view path_;
  Token* token_;
  State state_ = State::RootPending;
  size_t emitted_to_ = 0;  // State::Emitted: the path bytes [0, emitted_to_) are in the token
};

// Streams over encoded paths (the argument of token_stream).
using FacetTokenizer = StreamTokenizer<FacetTokenStream>;

}  // namespace quorlin
