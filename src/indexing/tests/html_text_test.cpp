#include "tarnwick/indexing/html_text.h"

#include <gtest/gtest.h>

#include "html_entities.h"

namespace tarnwick {
namespace {

TEST(HtmlToText, Cases) {
  struct Case {
    const char* name;
    std::string_view html;
    std::string_view expected;
  };
  const Case cases[] = {
      {"references are decoded", "<p>Tom &amp; Jerry</p>", "Tom & Jerry"},
      {"a lone > is dropped", "<p>a > b</p>", "a b"},
      {"tags join their neighbours", "x<b>y</b>z", "xyz"},
      {"adjacent paragraphs", "<p>one</p><p>two</p>", "one two"},
      {"paragraphs on two lines", "<p>one</p>\n<p>two</p>", "one two"},
      {"the first > ends a comment", "<!-- a > b -->", "b --"},
      {"unclosed tag drops the rest", "before<never closed", "before"},
      {"only tags and white space", "<html>\n <body> \t</body></html>\n", ""},
      {"empty", "", ""},
      {"unicode white space collapses", "a\xC2\xA0\xC2\x85 b\xE3\x80\x80\xE2\x80\xA8" "c\xE2\x80\x8B" "d",
       "a b c\xE2\x80\x8B" "d"},
      {"leading and trailing space", "  <b> x </b>  ", "x"},
      {"non-ASCII text", "<p>caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</p>", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.expected) << c.name;
}

// Each page and the text it must read as.
struct PageCase {
  std::string_view html;
  std::string_view expected;
};

void expect_texts(std::initializer_list<PageCase> cases) {
  for (const PageCase& c : cases) EXPECT_EQ(html_to_text(c.html), c.expected) << c.html;
}

TEST(HtmlToText, CharacterReferences) {
  expect_texts({
      {"&lt;shall&gt;", "<shall>"},
      {"a&mdash;b", "a\u2014b"},
      {"&amp;amp;", "&amp;"},
      {"&#60;&#x3C;&#X3c;", "<<<"},
      {"caf&eacute; &Eacute;", "caf\u00e9 \u00c9"},
      {"&NotNestedGreaterGreater;", "\u2aa2\u0338"},  // two code points
      {"x&nbsp;y", "x y"},                               // no-break space is white space
      // The usual replacements of numbers that name no character.
      {"&#0;|&#xD800;|&#x110000;|&#99999999999;", "\ufffd|\ufffd|\ufffd|\ufffd"},
      {"&#x80;&#150;", "\u20ac\u2013"},  // windows-1252 in the C1 range
      // A ";" may be left out after a number and after the legacy names only.
      {"&#65 &#x42x", "A Bx"},
      {"AT&T &amp x &lt3", "AT&T & x <3"},
      {"&mdash x", "&mdash x"},
      {"&notin; &notit;", "\u2209 \u00acit;"},  // the longest legacy name wins
      // Unterminated or not references at all.
      {"fish &", "fish &"},
      {"&#", "&#"},
      {"&#x;", "&#x;"},
      {"&#1234", "\u04d2"},
      {"&unknownname;", "&unknownname;"},
      {"&amp", "&"},
      {"&", "&"},
      // References inside tags are never text.
      {"<a title=\"&lt;\">x</a>", "x"},
  });
}

// The text's room is sized on this bound.
TEST(HtmlToText, NoReferenceGrowsTheTextByMoreThanAFifth) {
  for (const detail::HtmlEntity& entity : detail::html_named_references())
    EXPECT_LE(entity.text.size() * 5, (entity.name.size() + 1) * 6) << entity.name;
  EXPECT_EQ(detail::html_named_references().size(), 2231u);
}

TEST(HtmlToText, BlockBoundariesAndHiddenContent) {
  expect_texts({
      {"yours,<br>Harriet", "yours, Harriet"},
      {"yours,<BR/>Harriet", "yours, Harriet"},
      {"<b>bold</b><div>var</div>", "bold var"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "a b c"},
      {"<ul><li>one</li><li>two</li></ul><h2>Title</h2>end", "one two Title end"},
      {"in<span>line</span>s and <a href=x>li</a>nks", "inlines and links"},
      {"<bridge>x</bridge>y", "xy"},  // a prefix of "br" is not "br"
      {"a<script>var secret = 1 < 2;</script>b", "ab"},
      {"a<SCRIPT type=x>1</script >b<style>p { color: red }</STYLE>c", "abc"},
      {"a<template><p>hidden</p></template>b", "ab"},
      {"a<script>x = '</scripts>';</script>b", "ab"},  // only its own end tag closes it
      {"a<script>never closed", "a"},
      {"a</script>b", "ab"},
      {"<scripted>shown</scripted>", "shown"},
  });
}

}  // namespace
}  // namespace tarnwick
