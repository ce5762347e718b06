#include "utf8.h"

#include "quorlin/common/panic.h"

namespace quorlin::detail {

std::vector<char32_t> decode_utf8_lossy(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte_at(i);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::uint32_t len = 0;
    char32_t c = 0;
    // Range of the first continuation byte; later ones are always 80..BF.
    // These bounds exclude overlong forms, surrogates and values past U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3, c = lead & 0x0F;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4, c = lead & 0x07;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacementCharacter);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < i + len; ++j) {
      if (j >= text.size()) break;
      const std::uint8_t b = byte_at(j);
      if (b < lo || b > hi) break;
      c = (c << 6) | (b & 0x3F);
      lo = 0x80, hi = 0xBF;
    }
    out.push_back(j == i + len ? c : kReplacementCharacter);
    i = j;
  }
  return out;
}

Utf8Encoded encode_utf8(char32_t c) {
  QUORLIN_ASSERT(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
  Utf8Encoded e;
  if (c < 0x80) {
    e.bytes[0] = static_cast<std::uint8_t>(c);
    e.len = 1;
  } else if (c < 0x800) {
    e.bytes[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
    e.bytes[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    e.len = 2;
  } else if (c < 0x10000) {
    e.bytes[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
    e.bytes[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    e.bytes[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    e.len = 3;
  } else {
    e.bytes[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
    e.bytes[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
    e.bytes[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
    e.bytes[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
    e.len = 4;
  }
  return e;
}

}  // namespace quorlin::detail
