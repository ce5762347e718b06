#include "tarnwick/indexing/html_text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(HtmlToText, Cases) {
  struct Case {
    const char* name;
    std::string_view html;
    std::string_view expected;
  };
  const Case cases[] = {
      {"references stay literal", "<p>Tom &amp; Jerry</p>", "Tom &amp; Jerry"},
      {"a lone > is dropped", "<p>a > b</p>", "a b"},
      {"tags join their neighbours", "x<b>y</b>z", "xyz"},
      {"adjacent paragraphs", "<p>one</p><p>two</p>", "onetwo"},
      {"paragraphs on two lines", "<p>one</p>\n<p>two</p>", "one two"},
      {"the first > ends a comment", "<!-- a > b -->", "b --"},
      {"unclosed tag drops the rest", "before<never closed", "before"},
      {"only tags and white space", "<html>\n <body> \t</body></html>\n", ""},
      {"empty", "", ""},
      {"script text is kept", "<script>var x = 1;</script>", "var x = 1;"},
      {"unicode white space collapses", "a\xC2\xA0\xC2\x85 b\xE3\x80\x80\xE2\x80\xA8" "c\xE2\x80\x8B" "d",
       "a b c\xE2\x80\x8B" "d"},
      {"leading and trailing space", "  <b> x </b>  ", "x"},
      {"non-ASCII text", "<p>caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC</p>", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.html), c.expected) << c.name;
}

}  // namespace
}  // namespace tarnwick
