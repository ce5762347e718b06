// A small writer of Word 6.0 and 95 documents for tests: the "WordDocument"
// stream alone, and the compound file that holds it.
//
// Stream written: the FIB (768 bytes, as Word writes it), then at fcMin the
// text of the file as last saved whole; a fast-saved (complex) document
// then holds its pieces, stored in reverse order of the text, and its CLX
// (one property block, then the piece table); the font table, then the
// character runs' FKP at the next 512-byte page and their bin table.
// A document of the Far East editions (flag 0x1000) holds its text in
// 16-bit units: give it as `units` writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xls_writer.h"

namespace tarnwick::testing {

struct Word6Document {
  uint16_t ident = 0xA5DC;     // wIdent: 0xA697 to 0xA699 from the Far East editions
  uint16_t fib_version = 101;  // nFib: 101 Word 6.0, 104 Word 95
  uint16_t lid = 0x0409;       // the language: its code page is the text's
  uint16_t chse = 0;           // 256: the text is Mac Roman
  uint16_t flags = 0;          // besides complex, which `pieces` sets; 0x1000: 16-bit text
  // The font table: one font of each character set (chs) in turn.
  std::vector<uint8_t> font_charsets;
  // Saved whole: the text from fcMin, the main story first (its length is
  // ccpText), then the other stories.
  std::string main;
  std::string other_stories;
  // Fast-saved when not empty: the main story's pieces in text order; `main`
  // and `other_stories` are then the stale text of the last whole save.
  std::vector<std::string> pieces;
  // The character runs of the text saved whole, from fcMin on, in order:
  // each run's length in bytes and its CHPX's sprms (none: no CHPX).
  std::vector<std::pair<uint32_t, std::string>> runs;
};

inline constexpr uint32_t kWord6FcMin = 0x300;

// The bytes of 16-bit text: each unit little-endian.
inline std::string units(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

inline void store32(std::string& bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

inline std::string word6_stream(const Word6Document& document) {
  std::string stream(kWord6FcMin, '\0');
  auto store16 = [&stream](size_t at, uint16_t value) {
    stream[at] = static_cast<char>(value);
    stream[at + 1] = static_cast<char>(value >> 8);
  };
  const bool complex = !document.pieces.empty();
  const uint32_t unit = (document.flags & 0x1000) != 0 ? 2 : 1;
  store16(0, document.ident);
  store16(2, document.fib_version);
  store16(4, 0xC02D);  // nProduct, as Word 6.0 writes it
  store16(6, document.lid);
  store16(10, static_cast<uint16_t>(document.flags | (complex ? 0x0004 : 0)));
  store16(20, document.chse);
  stream += document.main + document.other_stories;
  store32(stream, 24, kWord6FcMin);
  store32(stream, 28, static_cast<uint32_t>(stream.size()));
  uint32_t text_length = static_cast<uint32_t>(document.main.size() / unit);
  if (complex) {
    std::vector<uint32_t> offsets(document.pieces.size());
    for (size_t i = document.pieces.size(); i-- > 0;) {
      stream += "\x55";  // what the fast save left between pieces
      offsets[i] = static_cast<uint32_t>(stream.size());
      stream += document.pieces[i];
    }
    const uint32_t clx = static_cast<uint32_t>(stream.size());
    stream += std::string("\x01\x03\x00\x11\x22\x33\x02", 7);
    put32(stream, static_cast<uint32_t>(4 + 12 * document.pieces.size()));
    text_length = 0;
    put32(stream, 0);
    for (const std::string& piece : document.pieces)
      put32(stream, text_length += static_cast<uint32_t>(piece.size() / unit));
    for (uint32_t offset : offsets) {
      put16(stream, 0);
      put32(stream, offset);
      put16(stream, 0);
    }
    store32(stream, 352, clx);
    store32(stream, 356, static_cast<uint32_t>(stream.size() - clx));
  }
  store32(stream, 52, text_length);
  const uint32_t fonts = static_cast<uint32_t>(stream.size());
  put16(stream, static_cast<uint16_t>(2 + 8 * document.font_charsets.size()));
  for (uint8_t charset : document.font_charsets) {
    // size - 1, family, weight, character set, alternate name, name
    stream += std::string("\x07\x10\x90\x01", 4);
    stream += static_cast<char>(charset);
    stream += std::string("\x00" "F\x00", 3);
  }
  store32(stream, 208, fonts);
  store32(stream, 212, static_cast<uint32_t>(stream.size() - fonts));
  if (!document.runs.empty()) {
    constexpr size_t kPage = 512;
    stream.resize((stream.size() + kPage - 1) / kPage * kPage, '\0');
    const size_t pn = stream.size() / kPage;
    std::string fkp(kPage, '\0');
    const size_t crun = document.runs.size();
    fkp[kPage - 1] = static_cast<char>(crun);
    uint32_t fc = kWord6FcMin;
    store32(fkp, 0, fc);
    size_t free_end = kPage - 1;  // CHPXs fill the page from its end
    for (size_t r = 0; r < crun; ++r) {
      const auto& [length, sprms] = document.runs[r];
      store32(fkp, 4 * (r + 1), fc += length);
      if (sprms.empty()) continue;
      free_end = (free_end - 1 - sprms.size()) & ~size_t{1};
      fkp[4 * (crun + 1) + r] = static_cast<char>(free_end / 2);
      fkp[free_end] = static_cast<char>(sprms.size());
      fkp.replace(free_end + 1, sprms.size(), sprms);
    }
    stream += fkp;
    const uint32_t bins = static_cast<uint32_t>(stream.size());
    put32(stream, kWord6FcMin);
    put32(stream, fc);
    put16(stream, static_cast<uint16_t>(pn));
    store32(stream, 184, bins);
    store32(stream, 188, 10);
  }
  return stream;
}

inline std::string word6_file(const Word6Document& document) {
  return make_compound_file("WordDocument", word6_stream(document));
}

}  // namespace tarnwick::testing
