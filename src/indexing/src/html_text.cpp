#include "tarnwick/indexing/html_text.h"

#include <cstdint>

namespace tarnwick {
namespace {

// The characters with the Unicode White_Space property.
bool is_unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The length of the white-space character at `text[i]`, or 0 when the
// character there is not white space. Bytes that do not decode count as
// ordinary characters.
size_t white_space_length(std::string_view text, size_t i) {
  auto b = static_cast<uint8_t>(text[i]);
  if (b < 0x80) return is_unicode_white_space(b) ? 1 : 0;
  size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (length == 1 || text.size() - i < length) return 0;
  uint32_t cp = b & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
  return is_unicode_white_space(cp) ? length : 0;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // '<' and '>' never occur inside a multi-byte UTF-8 sequence, so a byte
  // walk drops exactly the characters a character walk would.
  std::string outside;
  outside.reserve(html.size());
  bool inside_tag = false;
  for (char c : html) {
    if (c == '<') {
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      outside += c;
    }
  }

  std::string out;
  out.reserve(outside.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < outside.size()) {
    size_t ws = white_space_length(outside, i);
    if (ws > 0) {
      pending_space = !out.empty();
      i += ws;
      continue;
    }
    if (pending_space) {
      out += ' ';
      pending_space = false;
    }
    out += outside[i++];
  }
  return out;
}

}  // namespace tarnwick
