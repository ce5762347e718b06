// CodePageText: the text of byte strings written in a Windows code page, as
// UTF-8, through an ICU converter. The BIFF5 workbook reader uses it for
// the strings of Excel 5.0 and 95 workbooks, written in the code page that
// their CODEPAGE record names, and the Word reader for the 8-bit text of
// Word 6.0 and 95 documents, written in the code page of their language,
// and the double-byte codes of those of the Far East editions.
//
// Pages read: the Windows ANSI pages 874, 932 (Shift-JIS), 936, 949, 950
// and 1250 to 1258, Mac Roman (10000, and 32768 as BIFF writes it), 32769
// (BIFF's other name of 1252) and 1200 (UTF-16LE). Any other page reads as
// 1252, the page of most such workbooks: its text keeps every ASCII letter.
//
// Move-only (it owns its converter); one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

  // Converts `bytes` (of any length) a slice at a time and hands each
  // slice's UTF-16 units to `take`, so that a long text is never held
  // twice. A character that two slices share is whole in the later one;
  // undefined bytes, and a sequence cut by the end of `bytes`, become
  // substitute characters as in `append`.
  void convert(std::span<const uint8_t> bytes, const std::function<void(std::u16string_view)>& take) const;

  // The first character that `bytes` begin with, whatever follows it: a
  // double-byte code, or a single byte when the second byte is no trail
  // byte. A sequence the page does not define gives its substitute
  // character, and empty `bytes` U+FFFD.
  char32_t first_character(std::span<const uint8_t> bytes) const;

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

// The ANSI code page of Windows for the language `lid` (a Windows language
// identifier, as a Word 6.0 or 95 file stamps it): 1252 for the languages
// of Western Europe and for any it does not know.
uint16_t code_page_of_language(uint16_t lid);

}  // namespace tarnwick::detail
