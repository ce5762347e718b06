#include "tarnwick/search/exact_snippet.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

TEST(ContainsExact, ComparesBytesAfterNormalisingLineEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view needle;
    bool expected;
  };
  const Case cases[] = {
      {"plain", "the notice period", "notice", true},
      {"case must match", "The Notice", "notice", false},
      {"pair in text", "end of\r\nterm", "of\nterm", true},
      {"lone return in text", "end of\rterm", "of\nterm", true},
      {"no folding of spaces", "of  term", "of term", false},
      {"empty needle", "anything", "", false},
      {"quote", "he said \"no\"", "\"no\"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_exact(c.text, c.needle), c.expected) << c.name;
}

TEST(CollapseLineBreaks, OneSpacePerInnerRunNoneAtTheEnds) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a\n\t\r\nb", "a b"},  {"\n\na b\t", "a b"}, {"a  b", "a  b"},
      {"\t\n", ""},           {"a\nb\nc", "a b c"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_line_breaks(c.input), c.expected) << c.input;
}

TEST(EscapeHtml, EscapesAmpersandAndAngleBracketsOnly) {
  EXPECT_EQ(escape_html("<b>&amp; \"q\" 'a'</b>"), "&lt;b&gt;&amp;amp; \"q\" 'a'&lt;/b&gt;");
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ExactSnippet, KeepsEightyOneCharactersBeforeAndEightyBytesAfter) {
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    std::string expected;
  };
  const std::string x80 = repeat("x", 80);
  const Case cases[] = {
      {"short context on both sides", "ab NEEDLE cd", "NEEDLE", "ab <mark>NEEDLE</mark> cd"},
      {"exactly 80 before: all kept", x80 + "N", "N", x80 + "<mark>N</mark>"},
      {"100 before: 81 kept", repeat("y", 19) + "z" + x80 + "N", "N", "z" + x80 + "<mark>N</mark>"},
      {"81 multi-byte characters before", repeat("\xC3\xA9", 100) + "N", "N",
       repeat("\xC3\xA9", 81) + "<mark>N</mark>"},
      {"80 bytes after", "N" + x80 + "tail", "N", "<mark>N</mark>" + x80},
      {"character cut by the window is kept whole", fmt::format("N{}\xE2\x82\xAC" "tail", repeat("x", 79)), "N",
       fmt::format("<mark>N</mark>{}\xE2\x82\xAC", repeat("x", 79))},
      {"first occurrence", "a N b N c", "N", "a <mark>N</mark> b N c"},
      {"break before the match disappears", "line one\nNEEDLE", "NEEDLE", "line one<mark>NEEDLE</mark>"},
      {"break inside the match is one space", "x two\r\nlines y", "two\nlines", "x <mark>two lines</mark> y"},
      {"lone return matches a feed", "a\rb", "a\nb", "<mark>a b</mark>"},
      {"markup in the text is escaped", "<b>bold</b> & N", "N", "&lt;b&gt;bold&lt;/b&gt; &amp; <mark>N</mark>"},
      {"markup in the match is escaped", "say <hi>", "<hi>", "say <mark>&lt;hi&gt;</mark>"},
  };
  for (const Case& c : cases) EXPECT_EQ(exact_snippet(c.text, c.needle), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnwick
