// LowerCaser: replaces each token's text by its lower-case form.
//
// Each character is mapped on its own with the full lower-case mapping of
// the Unicode character database (U+0130 becomes "i" + U+0307; capital
// sigma always becomes U+03C3: no rule looks at the neighbours). Pure ASCII
// text is lowered in place; other text is built in a scratch buffer that is
// then swapped with the token's, so neither path allocates once the buffers
// have grown. Offsets and positions are unchanged: they still refer to the
// analyzed text. Ill-formed UTF-8 bytes are copied unchanged.
//
// A filter is used by one stream at a time; copies are independent.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "quorlin/tokenizer/token.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin {

// Lower-cases `text`, using `scratch` as the second buffer (its content is
// left unspecified).
void to_lower_case(std::string& text, std::string& scratch);

namespace detail {
// True when every byte is below 0x80.
bool is_ascii(std::string_view text);
// Lowers A to Z in place; other bytes stay.
void ascii_lower_in_place(std::string& text);
// Appends the full lower-case mapping of every character of `text`.
void append_unicode_lower(std::string_view text, std::string& out);
}  // namespace detail

template <TokenStreamLike Inner>
class LowerCaserStream {
 public:
  LowerCaserStream(Inner inner, std::string& scratch) : inner_(std::move(inner)), scratch_(&scratch) {
    if constexpr (LowersAsciiTokens<Inner>) inner_.lower_ascii_letters();
  }

  bool advance() {
    if (!inner_.advance()) return false;
    // A tokenizer that lowers ASCII tokens while copying them saves a pass
    // and a call per token (on English text the two passes took longer than
    // splitting the words).
    if constexpr (LowersAsciiTokens<Inner>) {
      if (inner_.token_is_ascii()) return true;
    }
    to_lower_case(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const { return inner_.token(); }
  Token& token_mut() { return inner_.token_mut(); }

 private:
  Inner inner_;
  std::string* scratch_;
};

class LowerCaser {
 public:
  LowerCaser() = default;
  // A copy starts with its own empty scratch buffer.
  LowerCaser(const LowerCaser&) {}
  LowerCaser& operator=(const LowerCaser&) { return *this; }
  LowerCaser(LowerCaser&&) noexcept = default;
  LowerCaser& operator=(LowerCaser&&) noexcept = default;

  // The stream borrows this filter's scratch buffer.
  template <TokenStreamLike Inner>
  LowerCaserStream<Inner> wrap(Inner inner) {
    return LowerCaserStream<Inner>(std::move(inner), scratch_);
  }

 private:
  std::string scratch_;
};

}  // namespace quorlin
