/*
 * Converts between query text and code points. Decoding repairs ill-formed bytes first and then
 * reads one scalar value per sequence. Encoding packs one scalar value into a fixed four-byte
 * buffer.
 */
#include "utf8.h"

#include <string>

#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"

namespace quorlin::detail {

std::vector<char32_t> decode_utf8_lossy(std::string_view text) {
  // Replacing first leaves only well-formed sequences to decode.
  const std::string clean = utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const auto* p = reinterpret_cast<const std::uint8_t*>(clean.data());
  const auto* end = p + clean.size();
  std::vector<char32_t> out;
  // Every character takes at least one byte, so the byte count bounds the result.
  out.reserve(clean.size());
  while (p < end) {
    const Utf8Char c = decode_utf8_char(p, end);
    out.push_back(c.code);
    p += c.length;
  }
  return out;
}

Utf8Encoded encode_utf8(char32_t c) {
  QUORLIN_ASSERT(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF));
  std::string bytes;
  append_utf8(bytes, c);
  Utf8Encoded e;
  e.len = static_cast<std::uint32_t>(bytes.size());
  // A scalar value encodes to 1 to 4 bytes, so the copy stays within `bytes`.
  for (std::uint32_t i = 0; i < e.len; ++i) e.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  return e;
}

}  // namespace quorlin::detail
