// RemoveLongFilter: drops tokens whose text is not shorter than a limit.
//
// The limit is in bytes of the token text as it reaches the filter (before
// lower-casing in the built-in analyzers), so a 20-letter word of a
// two-byte script is as long as a 40-letter ASCII word. A dropped token
// still used up its position: the tokens after it show a gap.
// Settings only; copies are independent.
#pragma once

#include <cstddef>
#include <utility>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// The limit of the built-in analyzers: tokens of 40 bytes or more are dropped.
inline constexpr size_t kDefaultTokenLengthLimit = 40;

template <TokenStreamLike Inner>
class RemoveLongFilterStream {
 public:
  RemoveLongFilterStream(Inner inner, size_t limit) : inner_(std::move(inner)), limit_(limit) {}

  bool advance() {
    while (inner_.advance()) {
      if (inner_.token_mut().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const { return inner_.token(); }
  Token& token_mut() { return inner_.token_mut(); }

  // Passed through: the filter looks at lengths only, which lowering ASCII
  // letters keeps.
  void lower_ascii_letters()
    requires LowersAsciiTokens<Inner>
  {
    inner_.lower_ascii_letters();
  }
  bool token_is_ascii() const
    requires LowersAsciiTokens<Inner>
  {
    return inner_.token_is_ascii();
  }

 private:
  Inner inner_;
  size_t limit_;
};

class RemoveLongFilter {
 public:
  // Keeps tokens of fewer than `limit` bytes.
  explicit RemoveLongFilter(size_t limit) : limit_(limit) {}
  static RemoveLongFilter limit(size_t limit) { return RemoveLongFilter(limit); }

  size_t length_limit() const { return limit_; }

  template <TokenStreamLike Inner>
  RemoveLongFilterStream<Inner> wrap(Inner inner) {
    return RemoveLongFilterStream<Inner>(std::move(inner), limit_);
  }

 private:
  size_t limit_;
};

}  // namespace quorlin
