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
      {"a > outside markup is text", "<p>a > b</p>", "a > b"},
      {"tags join their neighbours", "x<b>y</b>z", "xyz"},
      {"adjacent paragraphs", "<p>one</p><p>two</p>", "one two"},
      {"paragraphs on two lines", "<p>one</p>\n<p>two</p>", "one two"},
      {"a comment ends at its own end", "<!-- a > b -->", ""},
      {"a page that ends inside a tag", "before<never closed", "before"},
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

// Where markup begins and ends, as a browser's tokenizer has it: the texts
// of legal documents that a "<" or ">" used to cut short or let markup into.
TEST(HtmlToText, MarkupBeginsAndEndsAsInABrowser) {
  expect_texts({
      // A "<" opens markup only before a letter, "/", "!" or "?".
      {"<p>An amount < 5000 is due</p><p>monthly</p>", "An amount < 5000 is due monthly"},
      {"The price<5 applies to all <b>orders</b>", "The price<5 applies to all orders"},
      {"a <= b, c<>d, x< y, 3<4", "a <= b, c<>d, x< y, 3<4"},
      {"<p>Terms</p>< p>", "Terms < p>"},
      {"end <", "end <"},
      {"end </", "end </"},
      {"a >= b > c", "a >= b > c"},
      // Comments end at "-->", "--!>", or at once as "<!-->" and "<!--->".
      {"a<!-- <p>old clause</p> -->b", "ab"},
      {"a<!-- x -- > y --->b<!-- z --!>c", "abc"},
      {"a<!-->b<!--->c<!---->d", "abcd"},
      {"a<!-- <!-- nested --> b -->", "a b -->"},
      {"kept<!-- never closed <p>lost</p>", "kept"},
      // Word's "Save as HTML": conditional comments hold its metadata; the
      // parts it reveals to other browsers are text.
      {"<!--[if gte mso 9]><xml><o:DocumentProperties><o:Author>Jane Roe</o:Author>"
       "</o:DocumentProperties></xml><![endif]--><p>Body</p>",
       "Body"},
      {"<p><![if !supportLists]>1.<![endif]>Scope</p>", "1.Scope"},
      // Bogus comments and document types end at the next ">".
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>x</p>", "x"},
      {"a<?xml version=\"1.0\"?>b<!x>c</ 5>d</>e", "abcde"},
      {"a<![CDATA[x>y]]>b", "ay]]>b"},
      {"a<?never closed", "a"},
      // A quoted attribute value may hold ">"; only "=" opens one.
      {"<a title=\"x > y\" href=\"/docs/42\">Exhibit</a> A", "Exhibit A"},
      {"<a title='it\"s > 1' class=x>t</a>", "t"},
      {"<a href=a>b>c</a>", "b>c"},
      {"<a x\"y>z</a>", "z"},
      {"<a b= \"c>d\" / e>f", "f"},
      {"<img alt=\"a\"/>x<img alt=\"b\"/ >y", "xy"},
      {"<BR TITLE=\">\">z", "z"},
      // A page that ends inside a tag loses the tag, as a browser does.
      {"text<a href=\"x>y", "text"},
      {"text<p", "text"},
  });
}

// The content of elements the tokenizer reads as text of its own runs to
// the element's end tag, whatever markup it looks like.
TEST(HtmlToText, TextOfItsOwnRunsToTheEndTag) {
  expect_texts({
      {"<script><!-- document.write(\"<script src=x></script>\"); //--></script>after", "after"},
      {"<script><!-- if (a) { document.write('<SCRIPT>x</SCRIPT>') } --></script>b</script>c", "bc"},
      {"<script><!-- x --></script>after", "after"},
      {"<script><!--></script>after", "after"},
      {"<script>if (a<b && c>d) x = '<!-- </scriptx>'</script>after", "after"},
      {"<style>p::before { content: \"</p>\" }</style>after", "after"},
      {"<iframe><p>fallback</p></iframe>a<noembed>b</noembed><noframes>c</noframes>", "a"},
      {"<title>Q&amp;A <b>notes</b></title>Body", "Q&A <b>notes</b> Body"},
      {"<textarea><p>draft &lt;1&gt;</p></TEXTAREA>after", "<p>draft <1></p>after"},
      {"<xmp><b>as &amp; written</b></xmp>", "<b>as &amp; written</b>"},
      {"<plaintext><b>rest</b></plaintext>", "<b>rest</b></plaintext>"},
      {"<title>a <!-- not a comment --> b", "a <!-- not a comment --> b"},
  });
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
