#include "quorlin/tokenizer/simple_tokenizer.h"

#include "char_class.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

using detail::ByteClass;
using detail::kByteClasses;

// Decodes the character at `p`, which starts with a byte of 0x80 or more.
inline bool non_ascii_is_word(const unsigned char* p, const unsigned char* end, uint32_t& length) {
  const Utf8Char c = decode_utf8_char(p, end);
  length = c.length;
  return c.code != kIllFormedUtf8 && detail::is_alphanumeric_above_ascii(c.code);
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
  // ASCII bytes are classified by table in tight loops; only other bytes
  // are decoded. (English text through "default": 130 MB/s with one
  // decode-and-classify step per character, 210 MB/s with these loops.)
  uint32_t length = 0;
  while (true) {
    while (p != end && kByteClasses[*p] == ByteClass::Separator) ++p;
    if (p == end) {
      cursor_ = text_.size();
      return false;
    }
    if (kByteClasses[*p] == ByteClass::Word) break;
    if (non_ascii_is_word(p, end, length)) break;
    p += length;
  }
  const auto* start = p;
  const auto* stop = end;
  while (true) {
    while (p != end && kByteClasses[*p] == ByteClass::Word) ++p;
    if (p == end) break;
    if (kByteClasses[*p] == ByteClass::Separator) {
      stop = p++;  // the separator is consumed
      break;
    }
    if (!non_ascii_is_word(p, end, length)) {
      stop = p;
      p += length;
      break;
    }
    p += length;
  }
  cursor_ = static_cast<size_t>(p - data);
  token.offset_from = static_cast<uint64_t>(start - data);
  token.offset_to = static_cast<uint64_t>(stop - data);
  token.text.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start));
  return true;
}

}  // namespace quorlin
