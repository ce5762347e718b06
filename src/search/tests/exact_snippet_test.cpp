/*
 * Tests the exact-passage helpers with tables of named cases. contains_exact and find_exact decide
 * whether and where a needle stands in a text once line ends become line feeds. exact_snippet
 * builds a marked, escaped snippet around the first accepted place. collapse_line_breaks and
 * escape_html are also checked on their own, and the snippet cases show their effect: breaks
 * inside the match become one space, and markup in the context or the match is escaped.
 */
#include "tarnwick/search/exact_snippet.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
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
  // A carriage-return pair or a lone return in the text both match the needle's line feed, but
  // runs of spaces are compared byte for byte. An empty needle is never contained.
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

// A passage that begins or ends with a word character begins or ends on a
// whole word of the text; every place it occurs is tried.
TEST(FindExact, APassageBeginsAndEndsOnWholeWords) {
  const std::string long_word = "Rindfleischetikettierungs\xC3\xBC" "berwachungsaufgaben\xC3\xBC" "bertragungsgesetz";
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    std::optional<size_t> expected;
  };
  // Worked places: in "She agreed; he agreed" the place at 1 starts inside "She", so 12 is
  // returned. In the digit case, "0.3" at 0 runs on into "0000…", and the 19-byte number plus "
  // and " puts the answer at 24. In "aaa aa" the places at 0 and 1 touch another "a", so the
  // answer is 4.
  const Case cases[] = {
      {"inside a longer word at the start", "She agreed to pay", "he agreed", std::nullopt},
      {"a later place on word edges", "She agreed; he agreed", "he agreed", 12},
      {"start of the text", "he agreed", "he agreed", 0},
      {"inside a longer word at the end", "The leases were void", "The leas", std::nullopt},
      {"the end of the text", "Each leas", "Each leas", 0},
      {"a digit goes on", "0.30000000000000004 and 0.3", "0.3", 24},
      {"a date goes on", "on 2014-02-19", "2014-02-1", std::nullopt},
      {"punctuation edges ask nothing", "x(a)y", "(a)", 1},
      {"punctuation at one edge only", "x(ab)y", "(a", std::nullopt},
      {"a line break is no word", "line\nhe agreed\n", "he agreed", 5},
      {"accented letters are word characters", "d\xC3\xA9j\xC3\xA0 vu, j\xC3\xA0 vu", "j\xC3\xA0 vu", 11},
      {"a letter before is a word character", "\xC3\xA9t\xC3\xA9", "t\xC3\xA9", std::nullopt},
      {"a symbol is not", "\xE2\x82\xAC" "500", "500", 3},
      {"ill-formed bytes separate words", "\xFF" "500\x80", "500", 1},
      {"cut-off passage of a long word", long_word + "es", long_word, std::nullopt},
      {"a long word whole", "des " + long_word + ".", long_word, 4},
      {"a piece of a long word", long_word, long_word.substr(5, 45), std::nullopt},
      {"overlapping places", "aaa aa", "aa", 4},
      {"empty needle", "text", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_exact(c.text, c.needle), c.expected) << c.name;
    // contains_exact must agree with find_exact on every case, so both keep the same word-edge
    // rule.
    EXPECT_EQ(contains_exact(c.text, c.needle), c.expected.has_value()) << c.name;
  }
}

// A run of tabs and line breaks between text becomes one space, and such a run at either end
// disappears. A run of plain spaces ("a  b") is left alone.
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

// Only &, < and > are replaced; quotes pass through, and an existing "&amp;" is escaped a second
// time.
TEST(EscapeHtml, EscapesAmpersandAndAngleBracketsOnly) {
  EXPECT_EQ(escape_html("<b>&amp; \"q\" 'a'</b>"), "&lt;b&gt;&amp;amp; \"q\" 'a'&lt;/b&gt;");
}

// Concatenates `piece` `times` times; zero times gives an empty string.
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
  const std::string x79 = repeat("x", 79);
  // Worked windows: 79 x's and a space are exactly 80 bytes before the match, all kept. With 19
  // y's, a z, 79 x's and a space (100 bytes), the last 81 are kept, from "z" on. After the match,
  // a space plus 79 x's fill 80 bytes and "tail" is dropped. With a space and 78 x's (79 bytes),
  // the next multi-byte character straddles the limit and is kept whole.
  const Case cases[] = {
      {"short context on both sides", "ab NEEDLE cd", "NEEDLE", "ab <mark>NEEDLE</mark> cd"},
      {"exactly 80 before: all kept", x79 + " N", "N", x79 + " <mark>N</mark>"},
      {"100 before: 81 kept", repeat("y", 19) + "z" + x79 + " N", "N", "z" + x79 + " <mark>N</mark>"},
      {"81 multi-byte characters before", repeat("\xC3\xA9", 99) + " N", "N",
       repeat("\xC3\xA9", 80) + " <mark>N</mark>"},
      {"80 bytes after", "N " + x79 + "tail", "N", "<mark>N</mark> " + x79},
      {"character cut by the window is kept whole", fmt::format("N {}\xE2\x82\xAC" "tail", repeat("x", 78)), "N",
       fmt::format("<mark>N</mark> {}\xE2\x82\xAC", repeat("x", 78))},
      {"first occurrence", "a N b N c", "N", "a <mark>N</mark> b N c"},
      {"the place that matched", "She agreed; he agreed.", "he agreed", "She agreed; <mark>he agreed</mark>."},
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
