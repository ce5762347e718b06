/*
 * Tests Snippet by itself. It checks how to_html merges overlapping highlight ranges, keeps
 * touching ones apart and escapes the five HTML special characters. It also checks what an empty
 * snippet reports, that custom markers are written verbatim, and which malformed ranges panic with
 * which message. Each table case runs under SCOPED_TRACE so a failure names its case.
 */
#include "quorlin/snippet/snippet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

struct HtmlCase {
  const char* name;
  std::string fragment;
  std::vector<HighlightRange> highlighted;
  std::string html;
};

// In the chain case, 0..2, 1..4 and 3..6 overlap in turn and merge into 0..6 ("abcdef"), while
// 7..8 stays separate. Offsets count bytes, so in the non-ASCII case 0..5 covers "café", whose é
// takes two bytes.
TEST(Snippet, ToHtmlMergesOverlapsAndEscapes) {
  const std::vector<HtmlCase> cases = {
      {"escaped outside the highlight", "a<b & c", {{6, 7}}, "a&lt;b &amp; <b>c</b>"},
      {"overlapping ranges merge", "abcdef", {{0, 3}, {2, 5}}, "<b>abcde</b>f"},
      {"touching ranges stay apart", "abcdef", {{0, 2}, {2, 4}}, "<b>ab</b><b>cd</b>ef"},
      {"a range inside another", "abcdef", {{0, 5}, {1, 2}}, "<b>abcde</b>f"},
      {"a repeated range", "abcdef", {{1, 3}, {1, 3}}, "a<b>bc</b>def"},
      {"a chain of overlaps", "abcdefgh", {{0, 2}, {1, 4}, {3, 6}, {7, 8}}, "<b>abcdef</b>g<b>h</b>"},
      {"no highlight", "x > y", {}, "x &gt; y"},
      {"the whole fragment", "ab", {{0, 2}}, "<b>ab</b>"},
      {"an empty range", "ab", {{1, 1}}, "a<b></b>b"},
      {"all five special characters inside and outside",
       "\"q\" & 'a' <t>",
       {{4, 9}},
       "&quot;q&quot; <b>&amp; &#x27;a&#x27;</b> &lt;t&gt;"},
      {"non-ASCII copied unchanged", "caf\xC3\xA9 \xE2\x82\xAC<", {{0, 5}}, "<b>caf\xC3\xA9</b> \xE2\x82\xAC&lt;"},
  };
  for (const HtmlCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Snippet(c.fragment, c.highlighted).to_html(), c.html);
  }
}

// A default-constructed snippet has no markers at all, while one built from a fragment gets "<b>"
// and "</b>".
TEST(Snippet, EmptySnippetHasNoMarkersAndRendersEmpty) {
  const Snippet empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_TRUE(empty.highlighted().empty());
  EXPECT_EQ(empty.highlight_prefix(), "");
  EXPECT_EQ(empty.highlight_postfix(), "");
  EXPECT_EQ(empty.to_html(), "");

  const Snippet full("a", {{0, 1}});
  EXPECT_EQ(full.highlight_prefix(), "<b>");
  EXPECT_EQ(full.highlight_postfix(), "</b>");
}

// Markers are inserted as given while the text between them is escaped.
TEST(Snippet, MarkersAreWrittenUnescaped) {
  Snippet snippet("a & b", {{0, 1}, {4, 5}});
  snippet.set_prefix_postfix("<mark class=\"x\">", "</mark>");
  EXPECT_EQ(snippet.to_html(), "<mark class=\"x\">a</mark> &amp; <mark class=\"x\">b</mark>");
}

// Order is checked by start only: "a range inside another" ({0,5} then {1,2}) renders fine, but
// {3,4} before {1,2} panics. In the last case é is two bytes, so offset 1 falls inside it.
TEST(Snippet, BrokenRangesPanic) {
  struct Case {
    const char* name;
    std::string fragment;
    std::vector<HighlightRange> highlighted;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"past the end", "abc", {{1, 4}}, "highlighted range outside its fragment"},
      {"start after end", "abc", {{2, 1}}, "highlighted range outside its fragment"},
      {"later range past the end", "abc", {{0, 1}, {2, 9}}, "highlighted range outside its fragment"},
      {"out of order", "abcdef", {{3, 4}, {1, 2}}, "highlighted ranges out of order"},
      {"inside a character", "\xC3\xA9t\xC3\xA9", {{0, 1}}, "highlighted range off a character boundary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)Snippet(c.fragment, c.highlighted).to_html();
      ADD_FAILURE() << "no panic";
    } catch (const Panic& panic) {
      EXPECT_EQ(panic.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace quorlin
