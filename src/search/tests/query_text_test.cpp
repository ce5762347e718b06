/*
 * Checks the query-text helpers: normalize_newlines turns every line end into a single line feed,
 * and split_keywords cuts a query into trimmed keywords at unescaped double quotes.
 */
#include "tarnwick/search/query_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(NormalizeNewlines, TurnsEveryLineEndIntoOneLineFeed) {
  struct Case {
    const char* name;
    std::string_view input;
    std::string_view expected;
  };
  // Each carriage return becomes one feed, and a return directly followed by a feed merges with
  // it. So "\r\r\n" gives two feeds, and "\n\r" also gives two.
  const Case cases[] = {
      {"no carriage return", "a\nb\tc", "a\nb\tc"},
      {"pair", "a\r\nb", "a\nb"},
      {"lone inside", "a\rb", "a\nb"},
      {"lone last", "a\r", "a\n"},
      {"two returns then a feed", "\r\r\n", "\n\n"},
      {"feed then return", "\n\r", "\n\n"},
      {"multi-byte after return", "\r\xC3\xA9", "\n\xC3\xA9"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_newlines(c.input), c.expected) << c.name;
}

TEST(SplitKeywords, CutsAtUnescapedQuotesAndTrims) {
  struct Case {
    const char* name;
    std::string_view query;
    std::vector<std::string> expected;
  };
  // A backslash escapes only a quote or another backslash; before anything else, and at the very
  // end, it stays literal. Unicode separators are trimmed only at the ends of a keyword, and a
  // keyword left empty is dropped.
  const Case cases[] = {
      {"empty", "", {}},
      {"only quotes and spaces", " \" \"\t\" ", {}},
      {"words without quotes are one keyword", "  lease  term ", {"lease  term"}},
      {"text, quote, text", "lease\"term", {"lease", "term"}},
      {"quoted pair then a word", "\"notice period\" landlord", {"notice period", "landlord"}},
      {"escaped quote", "\\\"", {"\""}},
      {"escaped quote inside", "a\\\"b", {"a\"b"}},
      {"two backslashes", "\\\\", {"\\"}},
      {"backslash before another character", "a\\nb", {"a\\nb"}},
      {"backslash before a multi-byte character", "\\\xC3\xA9", {"\\\xC3\xA9"}},
      {"trailing backslash", "ab\\", {"ab\\"}},
      {"no-break and ideographic spaces trimmed", "\xC2\xA0word\xE3\x80\x80", {"word"}},
      {"inner no-break space kept", "a\xC2\xA0" "b", {"a\xC2\xA0" "b"}},
      {"other separators trimmed", "\x0B\x0C\xE2\x80\xA8x\xE2\x80\x8A\xC2\x85", {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_keywords(c.query), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnwick
