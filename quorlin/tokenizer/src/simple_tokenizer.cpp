#include "quorlin/tokenizer/simple_tokenizer.h"

#include "char_class.h"
#include "utf8.h"

namespace quorlin {
namespace {

struct CharAt {
  bool alphanumeric;
  uint32_t length;
};

// ASCII is decided by a table; only other characters are decoded.
inline CharAt char_at(const unsigned char* p, const unsigned char* end) {
  if (*p < 0x80) return {detail::kAsciiAlphanumeric[*p], 1};
  const detail::DecodedChar c = detail::decode_utf8(p, end);
  if (c.code == detail::kIllFormed) return {false, c.length};
  return {detail::is_alphanumeric_above_ascii(c.code), c.length};
}

}  // namespace

SimpleTokenStream::SimpleTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {
  token.reset();
}

bool SimpleTokenStream::advance() {
  Token& token = *token_;
  token.text.clear();
  ++token.position;  // wraps from the reset value to 0

  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* end = data + text_.size();
  const auto* p = data + cursor_;
  while (true) {
    if (p == end) {
      cursor_ = text_.size();
      return false;
    }
    const CharAt c = char_at(p, end);
    if (c.alphanumeric) break;
    p += c.length;
  }
  const auto* start = p;
  const auto* stop = end;
  while (p != end) {
    const CharAt c = char_at(p, end);
    if (!c.alphanumeric) {
      stop = p;
      p += c.length;  // the separator is consumed
      break;
    }
    p += c.length;
  }
  cursor_ = static_cast<size_t>(p - data);
  token.offset_from = static_cast<uint64_t>(start - data);
  token.offset_to = static_cast<uint64_t>(stop - data);
  token.text.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start));
  return true;
}

}  // namespace quorlin
