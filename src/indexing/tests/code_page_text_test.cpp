#include "code_page_text.h"

#include <gtest/gtest.h>

#include "quorlin/common/utf8.h"

namespace tarnwick::detail {
namespace {

using namespace std::literals;

std::string text_of(uint16_t code_page, std::string_view bytes) {
  auto page = CodePageText::open(code_page);
  EXPECT_TRUE(page);
  std::string out = "<";
  if (page) page->append({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, out);
  return out;
}

TEST(CodePageText, PagesOfExcel95Workbooks) {
  struct Case {
    uint16_t code_page;
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {1252, "caf\xE9 \x93q\x94 \x80 \x9F", "café “q” € Ÿ"},
      {32769, "caf\xE9", "café"},  // BIFF's other number of 1252
      {1250, "\x8A\x9A", "Šš"},
      {1251, "\xCF\xF0\xE0\xE2\xEE", "Право"},
      {1253, "\xC1", "Α"},
      {874, "\xB7\xB4\xCA\xCD\xBA", "ทดสอบ"},
      // Shift-JIS: a trail byte may be a backslash; half-width katakana
      // take one byte.
      {932, "\x8C\x5F\x96\xF1\x8F\x91 \x95\x5C\x31 \xB1", "契約書 表1 ｱ"},
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {949, "\xC7\xD1\xB1\xB9", "한국"},
      {950, "\xA4\xA4\xA4\xE5", "中文"},
      {10000, "\x8E", "é"},  // Mac Roman
      {32768, "\x8E", "é"},
      {1200, "a\0\xE9\0"sv, "aé"},
      {1252, "plain ASCII\0"sv, "plain ASCII\0"sv},
      // Pages not read are read as 1252.
      {1234, "caf\xE9", "café"},
      {0, "caf\xE9", "café"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(text_of(c.code_page, c.bytes), "<" + std::string(c.text));
  }
  EXPECT_EQ(CodePageText::open(932)->page(), 932);
  EXPECT_EQ(CodePageText::open(1234)->page(), 1252);
}

// Bytes that a page does not define, a double-byte character cut by the
// end and half a UTF-16 unit become substitutes: the text stays valid
// UTF-8 and keeps what surrounds them.
TEST(CodePageText, UndefinedBytesKeepTheTextValid) {
  struct Case {
    uint16_t code_page;
    std::string_view bytes;
  };
  const Case cases[] = {
      {932, "a\x82"}, {932, "a\x81\x20z"}, {932, "a\xFF\xFFz"}, {936, "a\x81"},
      {949, "a\xFFz"}, {1200, "a\0z"sv},  {1253, "a\xAAz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const std::string text = text_of(c.code_page, c.bytes);
    EXPECT_TRUE(quorlin::is_valid_utf8(text));
    EXPECT_TRUE(text.starts_with("<a")) << text;
    EXPECT_GT(text.size(), 2u) << "nothing shows the undefined bytes";
  }
}

// A text far longer than a slice converts as a whole, the characters that
// two slices share included.
TEST(CodePageText, ConvertsALongTextInSlices) {
  for (uint16_t code_page : {932, 1251}) {
    SCOPED_TRACE(code_page);
    auto page = CodePageText::open(code_page);
    ASSERT_TRUE(page);
    std::string bytes = "a";
    while (bytes.size() < 30'000) bytes += code_page == 932 ? "\x8C\x5F\x95\x5C x" : "\xC4\xEE\xE3 ";
    const std::span<const uint8_t> input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string whole;
    page->append(input, whole);
    std::u16string units;
    size_t slices = 0;
    page->convert(input, [&](std::u16string_view slice) {
      units += slice;
      ++slices;
    });
    EXPECT_GT(slices, 2u);
    std::string converted;
    for (char16_t unit : units) quorlin::append_utf8(converted, unit);
    EXPECT_EQ(converted, whole);
  }
}

}  // namespace
}  // namespace tarnwick::detail
