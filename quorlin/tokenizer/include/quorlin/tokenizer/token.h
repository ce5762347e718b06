// Token: one word produced by an analyzer, with where it came from.
//
// Tokenizers own one Token each and rewrite it for every token of every
// stream they start, so its text buffer grows to the longest token seen and
// is then reused (no allocation per token). Pre-tokenized values carry their
// own tokens (tokenized_string.h).
// A plain value type; not synchronised.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace quorlin {

struct Token {
  // Byte offsets into the analyzed text: the token's source is
  // text[offset_from, offset_to), whatever filters did to `text`.
  uint64_t offset_from = 0;
  uint64_t offset_to = 0;
  // Counted from 0. A reset token holds the largest value, so that the first
  // increment (which wraps) gives 0.
  uint64_t position = std::numeric_limits<uint64_t>::max();
  // The text after all filters (lower-cased, stemmed, ...).
  std::string text;
  // Positions spanned: 1 for every built-in analyzer and for facets.
  uint64_t position_length = 1;

  // Back to the state at the start of a stream; keeps the text's capacity.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<uint64_t>::max();
    text.clear();
    position_length = 1;
  }

  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace quorlin
