#include "quorlin/tokenizer/whitespace_tokenizer.h"

#include "char_class.h"

namespace quorlin {

WhitespaceTokenStream::WhitespaceTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {
  token.reset();
}

// The separators are ASCII bytes, which never occur inside a multi-byte
// UTF-8 sequence, so scanning bytes splits exactly where scanning
// characters would.
bool WhitespaceTokenStream::advance() {
  Token& token = *token_;
  token.text.clear();
  ++token.position;

  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t size = text_.size();
  size_t i = cursor_;
  while (i < size && detail::is_ascii_whitespace(data[i])) ++i;
  if (i == size) {
    cursor_ = size;
    return false;
  }
  const size_t start = i;
  while (i < size && !detail::is_ascii_whitespace(data[i])) ++i;
  cursor_ = i < size ? i + 1 : size;
  token.offset_from = start;
  token.offset_to = i;
  token.text.assign(text_.data() + start, i - start);
  return true;
}

}  // namespace quorlin
