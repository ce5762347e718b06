// CodePageText: the text of byte strings written in a Windows code page, as
// UTF-8, through an ICU converter. The BIFF5 workbook reader uses it for
// the strings of Excel 5.0 and 95 workbooks, written in the code page that
// their CODEPAGE record names.
//
// Pages read: the Windows ANSI pages 874, 932 (Shift-JIS), 936, 949, 950
// and 1250 to 1258, Mac Roman (10000, and 32768 as BIFF writes it), 32769
// (BIFF's other name of 1252) and 1200 (UTF-16LE). Any other page reads as
// 1252, the page of most such workbooks: its text keeps every ASCII letter.
//
// Move-only (it owns its converter); one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct UConverter;

namespace tarnwick::detail {

class CodePageText {
 public:
  // The text of code page `code_page`; nullopt only when ICU cannot open
  // a converter (its data is missing).
  static std::optional<CodePageText> open(uint16_t code_page);

  // The page read: `code_page` of `open`, or 1252 in its place.
  uint16_t page() const { return page_; }

  // Appends the text of `bytes` (fewer than 2^31, as a BIFF string's at
  // most 64 KiB are) to `out` as UTF-8. A byte or sequence that
  // the page does not define becomes a substitute character; a multi-byte
  // character cut by the end of `bytes` becomes one too.
  void append(std::span<const uint8_t> bytes, std::string& out) const;

 private:
  struct Close {
    void operator()(UConverter* converter) const;
  };

  CodePageText(std::unique_ptr<UConverter, Close> converter, uint16_t page, bool ascii_compatible)
      : converter_(std::move(converter)), page_(page), ascii_compatible_(ascii_compatible) {}

  std::unique_ptr<UConverter, Close> converter_;
  uint16_t page_;
  // Bytes below 0x80 are ASCII: such a string is its own UTF-8.
  bool ascii_compatible_;
};

}  // namespace tarnwick::detail
