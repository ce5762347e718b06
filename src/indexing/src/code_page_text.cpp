#include "code_page_text.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>

#include "cfb_bytes.h"
#include "quorlin/common/panic.h"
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

constexpr uint16_t kFallbackPage = 1252;

}  // namespace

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
  return CodePageText(std::move(converter), code_page, code_page != 1200);
}

void CodePageText::append(std::span<const uint8_t> bytes, std::string& out) const {
  if (ascii_compatible_ && std::ranges::all_of(bytes, [](uint8_t b) { return b < 0x80; })) {
    out.append(bytes.begin(), bytes.end());
    return;
  }
  QUORLIN_ASSERT(bytes.size() < INT32_MAX);
  // No page read here makes more UTF-16 units than bytes, but for a lone
  // byte of UTF-16; the size is asked for again should one ever do.
  std::u16string units(bytes.size() + 1, u'\0');
  const auto source = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t made = ucnv_toUChars(converter_.get(), units.data(), static_cast<int32_t>(units.size()), source, length,
                               &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    units.assign(static_cast<size_t>(made) + 1, u'\0');
    status = U_ZERO_ERROR;
    made = ucnv_toUChars(converter_.get(), units.data(), static_cast<int32_t>(units.size()), source, length,
                         &status);
  }
  // The substituting callback leaves no other failure but a broken
  // converter: its text would be lost, so it shows as one substitute.
  if (U_FAILURE(status)) {
    out += quorlin::kUtf8ReplacementCharacter;
    return;
  }
  Utf16Decoder utf16;
  auto emit = [&out](char32_t cp) { quorlin::append_utf8(out, cp); };
  for (int32_t i = 0; i < made; ++i) utf16.feed(units[static_cast<size_t>(i)], emit);
  utf16.flush(emit);
}

}  // namespace tarnwick::detail
