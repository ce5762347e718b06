// The text of a Word 97-2003 document, for indexing.
//
// Layout read here (little-endian):
//   "WordDocument" stream, the FIB at offset 0:
//     0   wIdent A5EC                      2   nFib (0xC0 or later)
//     10  flags: 0x0100 encrypted, 0x0200 table stream is "1Table" (else "0Table")
//     32  csw, then csw u16 words; cslw, then cslw u32 words (ccpText is the 4th);
//         cbRgFcLcb, then (fc, lcb) u32 pairs (the 34th locates the CLX)
//   table stream, the CLX at fcClx: Prc blocks (01, i16 size, bytes) then
//     Pcdt: 02, u32 size, PlcPcd = n + 1 CPs (u32) then n 8-byte PCDs
//     (2 flag bytes, u32 fc, u16 prm). fc bit 30 set: 8-bit text at byte
//     (fc & 0x3FFFFFFF) / 2 (Windows-1252); clear: UTF-16LE text at byte fc.
//
// Only the main story (the first ccpText characters) is read. Special
// characters are rendered as a plain-text reader would: paragraph, line,
// page and column breaks become line feeds, cell and row marks tabs, field
// instructions are dropped and field results kept, object anchors and other
// control characters vanish. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::detail {

// What the text extraction needs of a FIB.
struct WordFib {
  bool encrypted = false;
  bool table_one = false;  // the table stream is "1Table"
  uint32_t text_length = 0;  // ccpText, in characters
  uint32_t clx_offset = 0;
  uint32_t clx_length = 0;
};

// Parses the FIB at the start of a "WordDocument" stream; nullopt when the
// stream is not a Word 97 or later document or is too short.
std::optional<WordFib> parse_word_fib(std::span<const uint8_t> word_document);

// The main story's text through the piece table in `clx`, the pieces'
// characters read from `word_document`; nullopt when the CLX is damaged or
// a piece lies outside the stream.
std::optional<std::string> word_text_from_pieces(std::span<const uint8_t> word_document,
                                                 std::span<const uint8_t> clx, uint32_t text_length);

// The main story's text of a whole .doc file; nullopt when it is not a
// compound file holding an unencrypted Word 97 or later document, or its
// structures are damaged.
std::optional<std::string> read_word_text(std::span<const uint8_t> file);

}  // namespace tarnwick::detail
