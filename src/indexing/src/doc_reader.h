// The text of a Word 6.0, 95 or 97-2003 document, for indexing.
//
// Layout read here (little-endian; docs/formats/doc.md):
//   "WordDocument" stream, the FIB at offset 0, in every version:
//     0   wIdent A5DC (Word 6.0, 95), A697 to A699 (Word 6.0, 95 of the
//         Far East editions) or A5EC (Word 97)
//     2   nFib: 101 to 105 for Word 6.0 and 95, 0xC0 or later for Word 97
//     10  flags: 0x0004 complex (fast-saved), 0x0100 encrypted,
//         0x0200 the table stream is "1Table" (else "0Table"; Word 97 only),
//         0x1000 the text of Word 6.0 and 95 is in 16-bit units (fExtChar)
//   Word 6.0 and 95 FIB (no table stream: everything is in this stream):
//     6   lid, the language          20  chse: 256 when the text is Mac Roman
//     24  fcMin, 28 fcMac: the text of a file that is not complex
//     52  ccpText                     184 fcPlcfbteChpx, 188 lcbPlcfbteChpx
//     208 fcSttbfffn, 212 lcbSttbfffn: fonts
//     352 fcClx, 356 lcbClx
//   Character bin table: n + 1 FCs (u32), then n page numbers (u16); page
//   pn is a CHPX FKP, 512 bytes at pn * 512: its last byte crun, from its
//   start crun + 1 FCs (u32), then crun bytes, each run's CHPX at twice it
//   in the page (0: none); a CHPX is u8 cb then cb bytes of sprms (u8 code
//   then its operand). Sprms 93, 111, 112 and 113 (2 bytes) name fonts.
//   Font table: u16 size, then FFNs (u8 size - 1, u8, u16, u8 chs the
//   character set, ...).
//   Word 97 FIB:
//     32  csw, then csw u16 words; cslw, then cslw u32 words (ccpText is the 4th);
//         cbRgFcLcb, then (fc, lcb) u32 pairs (the 34th locates the CLX)
//   CLX (in the table stream for Word 97, at fcClx of the word stream for
//   Word 6.0 and 95): Prc blocks (01, i16 size, bytes) then
//     Pcdt: 02, u32 size, PlcPcd = n + 1 CPs (u32) then n 8-byte PCDs
//     (2 flag bytes, u32 fc, u16 prm). Word 97: fc bit 30 set: 8-bit text
//     at byte (fc & 0x3FFFFFFF) / 2 (Windows-1252); clear: UTF-16LE text at
//     byte fc. Word 6.0 and 95: 8-bit text at byte fc, or 16-bit units
//     when fExtChar is set (a piece's CPs count units).
//   Word 6.0 and 95 text is in the ANSI code page of the file's language
//   (Mac Roman when chse says so). In 16-bit units, a unit from 0x3000 on
//   is a double-byte code, high byte first, of the page of the font its
//   run's CHPX names last, when its character set is Shift-JIS, Hangul,
//   GB2312 or Big5, else of the first font whose character set is one of
//   them (else of the language); a unit below it is a single byte, its low
//   byte, in Windows-1252.
// Word for Windows 1.x and 2.0 files are no compound files: the file opens
// with its FIB, wIdent A59B or A5DB and nFib below 101.
//
// Only the main story (the first ccpText characters) is read. Special
// characters are rendered as a plain-text reader would: paragraph, line,
// page and column breaks become line feeds, cell and row marks tabs, field
// instructions are dropped and field results kept, object anchors and other
// control characters vanish. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "code_page_text.h"

namespace tarnwick::detail {

// Why the text of a .doc file cannot be read.
enum class WordFailure : uint8_t {
  NotWord,         // neither a compound file with a Word stream nor a WinWord 1.x or 2.0 file
  OlderThanWord6,  // Word for Windows 1.x or 2.0 (nFib below 101)
  Encrypted,
  Damaged,
  NoConverter,  // ICU has no converter of the text's code page (its data is missing)
  TooLarge,     // the text passes the extraction bound
};

template <typename T>
using WordResult = std::expected<T, WordFailure>;

// The short text of a failure, for the line that names the skipped file.
std::string_view word_failure_text(WordFailure failure);

// What the text extraction needs of a FIB.
struct WordFib {
  bool word6 = false;      // Word 6.0 or 95: one stream holds all, the text is 8-bit or wide
  bool wide = false;       // Word 6.0 and 95: the text is in 16-bit units (fExtChar)
  bool complex = false;    // Word 6.0 and 95: the text lies in pieces (always so in Word 97)
  bool table_one = false;  // Word 97: the table stream is "1Table"
  uint16_t code_page = 0;  // Word 6.0 and 95: the page of the text; when wide, the fonts' page of its double-byte codes
  uint32_t text_start = 0;  // fcMin and fcMac: where the text of a Word 6.0 or 95 file
  uint32_t text_end = 0;    // that is not complex lies
  uint32_t text_length = 0;  // ccpText, in characters
  uint32_t clx_offset = 0;
  uint32_t clx_length = 0;
  uint32_t fonts_offset = 0;  // Word 6.0 and 95: the font table
  uint32_t fonts_length = 0;
  uint32_t chpx_bins_offset = 0;  // Word 6.0 and 95: the character bin table
  uint32_t chpx_bins_length = 0;
};

// Parses the FIB at the start of a "WordDocument" stream. Errors: a version
// before Word 6.0, an encrypted document, or Damaged (not a FIB, a version
// between 95 and 97, a Word 97 FIB of a Far East edition's wIdent, or a FIB
// cut short).
WordResult<WordFib> parse_word_fib(std::span<const uint8_t> word_document);

// Bytes [fc_start, fc_end) of 16-bit text whose double-byte codes are in
// `page`, that of their run's font.
struct FarEastRun {
  uint32_t fc_start = 0;
  uint32_t fc_end = 0;
  const CodePageText* page = nullptr;
};

// How the characters of a Word 6.0 or 95 text are stored.
struct Word6Text {
  const CodePageText& page;  // 8-bit text: its page; wide: the page of double-byte codes outside `runs`
  bool wide = false;         // 16-bit units
  std::span<const FarEastRun> runs = {};  // wide: sorted by fc_start
};

// The main story's text through the piece table in `clx`, the pieces'
// characters read from `word_document`: as `word6` says when it is given
// (Word 6.0 and 95), else as Word 97 marks each piece. Errors: Damaged when
// the CLX is damaged or a piece lies outside the stream, TooLarge when the
// text passes the extraction bound (reading stops there).
WordResult<std::string> word_text_from_pieces(std::span<const uint8_t> word_document,
                                              std::span<const uint8_t> clx, uint32_t text_length,
                                              const Word6Text* word6 = nullptr);

// The main story's text of the "WordDocument" stream whose FIB is `fib`;
// the CLX of a Word 97 document is read from `table`, its table stream.
// Errors: Damaged, NoConverter, TooLarge.
WordResult<std::string> word_story_text(std::span<const uint8_t> word_document, const WordFib& fib,
                                        std::span<const uint8_t> table);

// The main story's text of a whole .doc file.
WordResult<std::string> read_word_text(std::span<const uint8_t> file);

}  // namespace tarnwick::detail
