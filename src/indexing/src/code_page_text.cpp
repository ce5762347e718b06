/*
 * Maps a code page number to an ICU converter name through a fixed table, and opens 1252's
 * converter for any page not listed. It turns byte strings into UTF-8 or UTF-16 through that
 * converter. `append` copies pure-ASCII input as it is; for other input it runs `convert` and
 * feeds ICU's UTF-16 output through a decoder into UTF-8. `convert` and `first_character` both
 * reset the converter's to-Unicode state first, so nothing left over from an earlier call leaks
 * into the next one. `code_page_of_language` handles a few sublanguage exceptions and then looks
 * up the primary language in a table.
 */
#include "code_page_text.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>

#include "cfb_bytes.h"
#include "quorlin/common/utf8.h"

namespace tarnwick::detail {
namespace {

struct PageName {
  uint16_t page;
  const char* converter;  // ICU's name
};

// The numbers are those of BIFF's CODEPAGE record.
constexpr std::array kPages = {
    PageName{874, "windows-874-2000"},  PageName{932, "windows-31j"},       PageName{936, "windows-936-2000"},
    PageName{949, "windows-949-2000"},  PageName{950, "windows-950-2000"},  PageName{1200, "UTF-16LE"},
    PageName{1250, "windows-1250"},     PageName{1251, "windows-1251"},     PageName{1252, "windows-1252"},
    PageName{1253, "windows-1253"},     PageName{1254, "windows-1254"},     PageName{1255, "windows-1255"},
    PageName{1256, "windows-1256"},     PageName{1257, "windows-1257"},     PageName{1258, "windows-1258"},
    PageName{10000, "macintosh"},       PageName{32768, "macintosh"},       PageName{32769, "windows-1252"},
};

// This page must appear in kPages, because `open` dereferences the result of its second search
// without checking it.
constexpr uint16_t kFallbackPage = 1252;

struct LanguagePage {
  uint16_t primary;  // the low 10 bits of a language identifier
  uint16_t page;
};

// The languages whose ANSI page is not 1252, with the page of their first
// sublanguage; the other sublanguages that differ are told in
// `code_page_of_language`.
constexpr std::array kLanguagePages = {
    LanguagePage{0x01, 1256}, LanguagePage{0x02, 1251}, LanguagePage{0x04, 950},  LanguagePage{0x05, 1250},
    LanguagePage{0x08, 1253}, LanguagePage{0x0D, 1255}, LanguagePage{0x0E, 1250}, LanguagePage{0x11, 932},
    LanguagePage{0x12, 949},  LanguagePage{0x15, 1250}, LanguagePage{0x18, 1250}, LanguagePage{0x19, 1251},
    LanguagePage{0x1A, 1250}, LanguagePage{0x1B, 1250}, LanguagePage{0x1C, 1250}, LanguagePage{0x1E, 874},
    LanguagePage{0x1F, 1254}, LanguagePage{0x20, 1256}, LanguagePage{0x22, 1251}, LanguagePage{0x23, 1251},
    LanguagePage{0x24, 1250}, LanguagePage{0x25, 1257}, LanguagePage{0x26, 1257}, LanguagePage{0x27, 1257},
    LanguagePage{0x29, 1256}, LanguagePage{0x2A, 1258}, LanguagePage{0x2C, 1254}, LanguagePage{0x2F, 1251},
    LanguagePage{0x3F, 1251}, LanguagePage{0x40, 1251}, LanguagePage{0x43, 1254}, LanguagePage{0x44, 1251},
    LanguagePage{0x50, 1251},
};

}  // namespace

// This is the deleter of the unique_ptr, so ucnv_close runs exactly once, when the owning
// CodePageText is destroyed.
void CodePageText::Close::operator()(UConverter* converter) const { ucnv_close(converter); }

std::optional<CodePageText> CodePageText::open(uint16_t code_page) {
  auto known = std::ranges::find(kPages, code_page, &PageName::page);
  if (known == kPages.end()) {
    code_page = kFallbackPage;
    known = std::ranges::find(kPages, code_page, &PageName::page);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, Close> converter(ucnv_open(known->converter, &status));
  if (U_FAILURE(status) || converter == nullptr) return std::nullopt;
  // Only page 1200 is marked not ASCII-compatible. In UTF-16LE a byte below 0x80 is half a code
  // unit, not a character, so `append` must not copy such bytes directly.
  return CodePageText(std::move(converter), code_page, code_page != 1200);
}

void CodePageText::append(std::span<const uint8_t> bytes, std::string& out) const {
  // Example: in page 1252 the bytes "abc" are appended unchanged, but a single 0x93 byte anywhere
  // sends the whole span through ICU.
  if (ascii_compatible_ && std::ranges::all_of(bytes, [](uint8_t b) { return b < 0x80; })) {
    out.append(bytes.begin(), bytes.end());
    return;
  }
  // The decoder turns the units into code points even across slice boundaries; `flush` hands over
  // whatever it still holds at the end.
  Utf16Decoder utf16;
  auto emit = [&out](char32_t cp) { quorlin::append_utf8(out, cp); };
  convert(bytes, [&](std::u16string_view units) {
    for (const char16_t unit : units) utf16.feed(unit, emit);
  });
  utf16.flush(emit);
}

void CodePageText::convert(std::span<const uint8_t> bytes,
                           const std::function<void(std::u16string_view)>& take) const {
  std::array<char16_t, 4096> units;
  // Resetting here keeps a partial sequence or shift state from an earlier call on the same
  // converter out of this text.
  ucnv_resetToUnicode(converter_.get());
  auto source = reinterpret_cast<const char*>(bytes.data());
  const auto end = source + bytes.size();
  for (;;) {
    char16_t* target = units.data();
    UErrorCode status = U_ZERO_ERROR;
    // The flush argument is true because the end of `bytes` is the end of the input. A multi-byte
    // sequence cut off at the end therefore becomes a substitute instead of waiting for more
    // bytes.
    ucnv_toUnicode(converter_.get(), &target, units.data() + units.size(), &source, end, nullptr, true, &status);
    if (target != units.data()) take(std::u16string_view(units.data(), static_cast<size_t>(target - units.data())));
    // A full buffer reports U_BUFFER_OVERFLOW_ERROR. The units already converted have gone to
    // `take`, and the loop resumes from where ICU left `source`.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    // The substituting callback leaves no other failure but a broken
    // converter: what it failed on shows as one substitute.
    if (U_FAILURE(status)) take(u"\uFFFD");
    return;
  }
}

char32_t CodePageText::first_character(std::span<const uint8_t> bytes) const {
  ucnv_resetToUnicode(converter_.get());
  auto source = reinterpret_cast<const char*>(bytes.data());
  UErrorCode status = U_ZERO_ERROR;
  const UChar32 c = ucnv_getNextUChar(converter_.get(), &source, source + bytes.size(), &status);
  // A failing status or a negative result, as with empty `bytes`, gives U+FFFD.
  return U_SUCCESS(status) && c >= 0 ? static_cast<char32_t>(c) : U'\uFFFD';
}

uint16_t code_page_of_language(uint16_t lid) {
  // Example: lid 0x0804 splits into primary 0x04 and sub 2, which is simplified Chinese, page 936.
  // Lid 0x0404 has sub 1 and gives 950.
  const uint16_t primary = lid & 0x3FF;
  const uint16_t sub = lid >> 10;
  switch (primary) {
    case 0x04:  // Chinese: simplified in China and Singapore
      return sub == 2 || sub == 4 ? 936 : 950;
    case 0x1A:  // Croatian and Serbian: Serbian and Bosnian in Cyrillic
      if (sub == 3 || sub == 7 || sub == 8) return 1251;
      break;
    case 0x2C:  // Azeri and Uzbek in Cyrillic
    case 0x43:
      if (sub == 2) return 1251;
      break;
    default:
      break;
  }
  // A primary language missing from the table, such as 0x09, falls back to 1252.
  auto known = std::ranges::find(kLanguagePages, primary, &LanguagePage::primary);
  return known == kLanguagePages.end() ? kFallbackPage : known->page;
}

}  // namespace tarnwick::detail
