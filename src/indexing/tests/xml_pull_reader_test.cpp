#include "tarnwick/indexing/xml_pull_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The events of `xml` in a compact form: "<a", "</a", "<a/", "t:text",
// "&amp", "c:comment", "d:cdata", "?xml", "!doctype", or "ERROR".
std::vector<std::string> events(std::string_view xml, bool trim = true) {
  XmlPullReader reader(xml, trim);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1000; ++guard) {
    auto event = reader.next();
    if (!event) {
      out.push_back("ERROR");
      return out;
    }
    switch (event->kind) {
      case XmlEventKind::StartTag: out.push_back(fmt::format("<{}", event->name)); break;
      case XmlEventKind::EndTag: out.push_back(fmt::format("</{}", event->name)); break;
      case XmlEventKind::EmptyTag: out.push_back(fmt::format("<{}/", event->name)); break;
      case XmlEventKind::Text: out.push_back(fmt::format("t:{}", event->text)); break;
      case XmlEventKind::CData: out.push_back(fmt::format("d:{}", event->text)); break;
      case XmlEventKind::Comment: out.push_back(fmt::format("c:{}", event->text)); break;
      case XmlEventKind::Declaration: out.push_back(fmt::format("?{}", event->name)); break;
      case XmlEventKind::ProcessingInstruction: out.push_back(fmt::format("?pi:{}", event->name)); break;
      case XmlEventKind::DocType: out.push_back("!doctype"); break;
      case XmlEventKind::Reference: out.push_back(fmt::format("&{}", event->name)); break;
      case XmlEventKind::End: return out;
    }
  }
  return out;
}

using Events = std::vector<std::string>;

TEST(XmlPullReader, EventSequences) {
  struct Case {
    const char* name;
    std::string_view xml;
    Events expected;
  };
  const Case cases[] = {
      {"declaration and nesting", "<?xml version=\"1.0\"?>\n<a><b x='1'>hi</b><c/></a>",
       {"?xml", "<a", "<b", "t:hi", "</b", "<c/", "</a"}},
      {"text is trimmed and blank runs vanish", "<a>  x y \n <b>\t</b>\r\n</a>", {"<a", "t:x y", "<b", "</b", "</a"}},
      {"references split text", "<t>a &lt; b</t>", {"<t", "t:a", "&lt", "t:b", "</t"}},
      {"character references", "<t>&#65;&#x42;</t>", {"<t", "&#65", "&#x42", "</t"}},
      {"comment, cdata, pi", "<a><!-- c > d --><![CDATA[<raw>]]><?pi data?></a>",
       {"<a", "c: c > d ", "d:<raw>", "?pi:pi", "</a"}},
      {"doctype with subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", {"!doctype", "<a/"}},
      {"prefixed names", "<w:t xml:space=\"preserve\"> </w:t>", {"<w:t", "</w:t"}},
      {"byte order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", {"<a", "t:\xC3\xA9", "</a"}},
      {"mismatched end tag", "<a><b>x</a></b>", {"<a", "<b", "t:x", "ERROR"}},
      {"unclosed root", "<a><b></b>", {"<a", "<b", "</b", "ERROR"}},
      {"invalid UTF-8 after text", "<a>ok</a><!-- \xFF -->", {"<a", "t:ok", "</a", "ERROR"}},
      {"invalid UTF-8 in text", "<a>ok<b>caf\xE9</b></a>", {"<a", "t:ok", "<b", "ERROR"}},
      {"unknown entity", "<a>&nbsp;</a>", {"<a", "ERROR"}},
      {"reference to a number that is no character", "<a>&#xD800;&#0;</a>", {"<a", "&#xD800", "&#0", "</a"}},
      {"malformed character reference", "<a>&#x;</a>", {"<a", "ERROR"}},
      {"upper-case hexadecimal mark", "<a>&#X41;</a>", {"<a", "ERROR"}},
      {"stray ampersand", "<a>Tom & Jerry</a>", {"<a", "t:Tom", "ERROR"}},
      {"text outside the root", "<a/>tail", {"<a/", "ERROR"}},
      {"two roots", "<a/><b/>", {"<a/", "ERROR"}},
      {"empty input", "", {"ERROR"}},
      {"unterminated tag", "<a", {"ERROR"}},
      {"unterminated comment", "<a><!-- x", {"<a", "ERROR"}},
      {"unquoted attribute", "<a x=1/>", {"ERROR"}},
      {"lt inside attribute", "<a x='<'/>", {"ERROR"}},
      {"end tag with space", "<a></a >", {"<a", "</a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(events(c.xml), c.expected) << c.name;
}

TEST(XmlPullReader, UntrimmedTextKeepsWhiteSpace) {
  EXPECT_EQ(events("<a> x <b> </b></a>", false), (Events{"<a", "t: x ", "<b", "t: ", "</b", "</a"}));
}

TEST(XmlPullReader, AttributesAreUnescapedAndBelongToTheLastTag) {
  XmlPullReader reader("<a name=\"A &amp; B\" v='&#x41;'><b/></a>", true);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.attribute("name"), "A & B");
  EXPECT_EQ(reader.attribute("v"), "A");
  EXPECT_EQ(reader.attribute("missing"), std::nullopt);
  EXPECT_EQ(reader.prefixed_attribute("name"), std::nullopt);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.attribute("name"), std::nullopt);
}

TEST(XmlPullReader, PrefixedAttributeMatchesAnyPrefix) {
  XmlPullReader reader("<sheet id='plain' ns1:id=\"rId7\" r:id='rId8'/>", true);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.prefixed_attribute("id"), "rId7");
  EXPECT_EQ(reader.attribute("id"), "plain");
}

TEST(XmlPullReader, FailureSticks) {
  XmlPullReader reader("<a></b>", true);
  ASSERT_TRUE(reader.next());
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
}

TEST(XmlPullReader, DeepNestingNeedsNoRecursion) {
  std::string xml;
  for (int i = 0; i < 100000; ++i) xml += "<x>";
  for (int i = 0; i < 100000; ++i) xml += "</x>";
  XmlPullReader reader(xml, true);
  size_t count = 0;
  for (;;) {
    auto event = reader.next();
    ASSERT_TRUE(event);
    if (event->kind == XmlEventKind::End) break;
    ++count;
  }
  EXPECT_EQ(count, 200000u);
}

TEST(XmlPullReader, ResolvesReferences) {
  EXPECT_EQ(resolve_reference("amp"), "&");
  EXPECT_EQ(resolve_reference("apos"), "'");
  EXPECT_EQ(resolve_reference("#233"), "\xC3\xA9");
  EXPECT_EQ(resolve_reference("#x1F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(resolve_reference("#0000000065"), "A");
  // Numbers that name no character stand for U+FFFD.
  for (std::string_view name : {"#0", "#x0", "#xD800", "#57343", "#x110000", "#99999999999999999999"})
    EXPECT_EQ(resolve_reference(name), "\xEF\xBF\xBD") << name;
  EXPECT_EQ(resolve_reference("#12a"), std::nullopt);
  EXPECT_EQ(resolve_reference("#x"), std::nullopt);
  EXPECT_EQ(resolve_reference("#-1"), std::nullopt);
  EXPECT_EQ(resolve_reference("#"), std::nullopt);
  EXPECT_EQ(resolve_reference("AMP"), std::nullopt);
}

TEST(Utf8, FirstInvalidByte) {
  struct Case {
    std::string_view text;
    size_t expected;
  };
  const Case cases[] = {
      {"", 0},        {"abc", 3},          {"a\xC3\xA9", 3},     {"a\xE9z", 1},     {"\xC0\x80", 0},
      {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0}, {"ok\xE2\x82", 2}, {"\xF0\x9F\x98\x80", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
