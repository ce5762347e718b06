#include "tarnwick/indexing/docx_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <span>

#include "zip_writer.h"

namespace tarnwick {
namespace {

using testing::make_docx;
using testing::word_document;
using testing::ZipMethod;

std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }
std::string run(std::string_view text) { return "<w:r><w:t>" + std::string(text) + "</w:t></w:r>"; }

std::string bold_run(std::string_view text) {
  return "<w:r><w:rPr><w:b/></w:rPr><w:t>" + std::string(text) + "</w:t></w:r>";
}
std::string cell(std::string_view paragraphs) { return "<w:tc>" + std::string(paragraphs) + "</w:tc>"; }
std::string field(std::string_view type) {
  return "<w:r><w:fldChar w:fldCharType=\"" + std::string(type) + "\"/></w:r>";
}
std::string code(std::string_view instruction) {
  return "<w:r><w:instrText xml:space=\"preserve\">" + std::string(instruction) + "</w:instrText></w:r>";
}
// A text box as Word writes it: the shape for current readers, then the same
// text again as a picture for older ones.
std::string text_box(std::string_view choice, std::string_view fallback) {
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent>" +
         paragraph(run(choice)) + "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict>" +
         "<v:textbox><w:txbxContent>" + paragraph(run(fallback)) +
         "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

struct TextCase {
  const char* name;
  std::string body;
  std::string expected;
};

void expect_texts(std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    auto text = extract_docx_bytes(make_docx(word_document(c.body)));
    ASSERT_TRUE(text) << c.name << ": " << text.error().reason;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(ExtractDocx, Texts) {
  const TextCase cases[] = {
      {"two paragraphs", paragraph(run("Hello world")) + paragraph(run("Second line")), "Hello world\nSecond line\n"},
      // Word starts a run wherever formatting, a spelling mark or a revision
      // changes, often inside a word.
      {"a word split across runs", paragraph(run("Brandt &amp; Oka") + bold_run("for LLP")), "Brandt & Okafor LLP\n"},
      {"runs split by a bookmark",
       paragraph(run("indem") + "<w:bookmarkStart w:id=\"0\" w:name=\"a\"/>" + run("nification") +
                 "<w:bookmarkEnd w:id=\"0\"/>"),
       "indemnification\n"},
      {"white space of a run is kept",
       paragraph(run("a") + "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>" + run("b") +
                 "<w:r><w:t xml:space=\"preserve\">  c </w:t></w:r>"),
       "a b  c \n"},
      {"an empty paragraph is a line of its own", paragraph(run("a")) + "<w:p/>" + paragraph(run("b")), "a\n\nb\n"},
      {"table cells",
       "<w:tbl><w:tr>" + cell(paragraph(run("Party"))) + cell(paragraph(run("Role"))) + "</w:tr><w:tr>" +
           cell(paragraph(run("Oka") + run("for")) + paragraph(run("two lines"))) + cell("") + "</w:tr></w:tbl>",
       "Party\nRole\nOkafor\ntwo lines\n"},
      {"character elements",
       paragraph("<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t><w:cr/><w:t>d</w:t></w:r>"
                 "<w:r><w:t>non</w:t><w:noBreakHyphen/><w:t>party re</w:t><w:softHyphen/><w:t>view</w:t></w:r>"),
       "a\tb\nc\nd" "non-party review\n"},
      {"a page break is a line break", paragraph(run("end") + "<w:r><w:br w:type=\"page\"/></w:r>" + run("start")),
       "end\nstart\n"},
      {"a positional tab is a tab", paragraph("<w:r><w:t>left</w:t><w:ptab w:relativeTo=\"margin\"/><w:t>right</w:t></w:r>"),
       "left\tright\n"},
      {"a line break in drawing text", "<a:p><a:r><a:t>first</a:t></a:r><a:br/><a:r><a:t>second</a:t></a:r></a:p>",
       "first\nsecond\n"},
      {"tab stops are settings, not characters",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + run("x") + "</w:p>", "x\n"},
      {"CDATA is text", paragraph("<w:r><w:t>a <![CDATA[<b> & &amp;]]> c</w:t></w:r>"), "a <b> & &amp; c\n"},
      {"a comment joins what is around it", paragraph("<w:r><w:t>a<!-- c -->&amp;b</w:t></w:r>"), "a&b\n"},
      {"no text element", "<w:p><w:r><w:tab/></w:r></w:p>", "\t\n"},
      {"math and drawing text count",
       "<m:oMath><m:r><m:t>y=2</m:t></m:r></m:oMath><a:p><a:r><a:t>shape</a:t></a:r></a:p>", "y=2shape\n"},
      {"unprefixed t does not", "<t>hidden</t>" + paragraph(run("shown")), "shown\n"},
      {"text outside t is dropped", "<w:p>loose<w:r><w:t>kept</w:t></w:r></w:p>", "kept\n"},
  };
  expect_texts(cases);
}

TEST(ExtractDocx, WhatWordDoesNotShowStaysOut) {
  const TextCase cases[] = {
      {"deleted text", paragraph(run("kept ") + "<w:del w:id=\"1\"><w:r><w:delText>gone</w:delText><w:tab/></w:r></w:del>" +
                                 "<w:ins w:id=\"2\">" + run("added") + "</w:ins>"),
       "kept added\n"},
      {"text moved away is read where it went to",
       paragraph("<w:moveFrom w:id=\"1\">" + run("clause") + "</w:moveFrom>" + run("Recitals ")) +
           paragraph(run("Terms ") + "<w:moveTo w:id=\"2\">" + run("clause") + "</w:moveTo>"),
       "Recitals \nTerms clause\n"},
      {"a text box is read once", paragraph(run("before ") + text_box("boxed", "boxed again") + run("after")),
       "before boxed\nafter\n"},
      {"only the first choice", "<mc:AlternateContent><mc:Choice Requires=\"a\">" + paragraph(run("one")) +
                                    "</mc:Choice><mc:Choice Requires=\"b\">" + paragraph(run("two")) +
                                    "</mc:Choice></mc:AlternateContent>",
       "one\n"},
      {"a fallback without a choice is read",
       "<mc:AlternateContent><mc:Fallback>" + paragraph(run("only")) + "</mc:Fallback></mc:AlternateContent>",
       "only\n"},
      {"field instructions", paragraph(code("PAGE") + run("x")), "x\n"},
      {"a field's code stays out, its result is read",
       paragraph(run("See ") + field("begin") + code(" REF ") + "<w:r><w:t>_Ref1</w:t><w:tab/></w:r>" +
                 field("separate") + run("clause 4") + field("end") + run(".")),
       "See clause 4.\n"},
      {"nested fields",
       paragraph(field("begin") + code("IF ") + field("begin") + code("PAGE") + field("separate") + run("3") +
                 field("end") + code(" = 1 ") + field("separate") + run("first") + field("end") + run(" page")),
       "first page\n"},
      {"a simple field's result", paragraph("<w:fldSimple w:instr=\"PAGE\">" + run("7") + "</w:fldSimple>"), "7\n"},
      {"a ruby's guide text, not its base",
       paragraph(run("before ") + "<w:r><w:ruby><w:rubyPr><w:hps w:val=\"10\"/></w:rubyPr><w:rt>" +
                 run("rubyguidemarker") + "</w:rt><w:rubyBase>" + run("Rubybasemarker") +
                 "</w:rubyBase></w:ruby></w:r>" + run(" after")),
       "before Rubybasemarker after\n"},
  };
  expect_texts(cases);
}

// Word's elements are known by their namespace, whatever the prefix that a
// writer bound to it, and another namespace's elements are not Word's for
// the prefix "w".
TEST(ExtractDocx, WordIsKnownByNamespaceNotByPrefix) {
  const std::string word = "\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string strict = "\"http://purl.oclc.org/ooxml/wordprocessingml/main\"";
  const std::string compatibility = "\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  const std::string excluded =
      "<x:r><x:t>kept </x:t></x:r><x:del x:id=\"1\"><x:r><x:t>deleted</x:t>"
      "<x:delText>gone</x:delText></x:r></x:del><x:moveFrom x:id=\"2\"><x:r><x:t>moved</x:t>"
      "</x:r></x:moveFrom><x:r><x:fldChar x:fldCharType=\"begin\"/></x:r><x:r><x:instrText>"
      "PAGE</x:instrText><x:t>code</x:t></x:r><x:r><x:fldChar x:fldCharType=\"separate\"/>"
      "</x:r><x:r><x:t>3</x:t></x:r><x:r><x:fldChar x:fldCharType=\"end\"/></x:r>";
  const TextCase cases[] = {
      {"another prefix", "<x:document xmlns:x=" + word + "><x:body><x:p>" + excluded + "</x:p></x:body></x:document>",
       "kept 3\n"},
      {"the strict namespace",
       "<x:document xmlns:x=" + strict + "><x:body><x:p>" + excluded + "</x:p></x:body></x:document>", "kept 3\n"},
      {"the default namespace",
       "<document xmlns=" + word +
           "><body><p><r><t>Hello</t></r><del><r><t>gone</t></r></del></p><p/></body></document>",
       "Hello\n\n"},
      {"declared on a paragraph",
       "<w:document xmlns:w=" + word + "><w:body><x:p xmlns:x=" + word + ">" + excluded +
           "</x:p></w:body></w:document>",
       "kept 3\n"},
      {"\"w\" bound to another namespace",
       "<x:document xmlns:x=" + word +
           " xmlns:w=\"urn:example:other\"><x:body><x:p><w:moveFrom><x:r><x:t>kept</x:t>"
           "</x:r></w:moveFrom><w:r><w:t>not Word's</w:t></w:r></x:p></x:body></x:document>",
       "kept\n"},
      {"a binding holds inside its element only",
       "<w:document xmlns:w=" + word +
           "><w:body><w:p><w:sdt xmlns:w=\"urn:example:other\"><w:del/></w:sdt>"
           "<w:del><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p></w:body></w:document>",
       "kept\n"},
      {"alternate content under another prefix",
       "<w:document xmlns:w=" + word + " xmlns:c=" + compatibility + "><w:body><c:AlternateContent><c:Choice>" +
           paragraph(run("once")) + "</c:Choice><c:Fallback>" + paragraph(run("again")) +
           "</c:Fallback></c:AlternateContent></w:body></w:document>",
       "once\n"},
  };
  for (const TextCase& c : cases) {
    auto text = extract_docx_bytes(make_docx(c.body));
    ASSERT_TRUE(text) << c.name << ": " << text.error().reason;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

// Word writes &, < and > as references; they, and character references,
// are part of the text.
TEST(ExtractDocx, ReferencesArePartOfTheText) {
  const TextCase cases[] = {
      {"firm name", paragraph(run("BRANDT &amp; OKAFOR LLP")), "BRANDT & OKAFOR LLP\n"},
      {"inside a word", paragraph(run("AT&amp;T")), "AT&T\n"},
      {"the five predefined", paragraph(run("a &lt; b &gt; c &quot;d&quot; e&apos;s")), "a < b > c \"d\" e's\n"},
      {"alone in its element", paragraph(run("&amp;")), "&\n"},
      {"white space around it is kept",
       paragraph("<w:r><w:t xml:space=\"preserve\"> Smith &amp; Jones </w:t></w:r>"), " Smith & Jones \n"},
      {"across elements", paragraph(run("Smith ") + run("&amp; Jones")), "Smith & Jones\n"},
      {"decimal and hexadecimal", paragraph(run("caf&#233; &#xe9;&#x1F600; &#0000065;")),
       "caf\xC3\xA9 \xC3\xA9\xF0\x9F\x98\x80 A\n"},
      {"a space by reference", paragraph(run("a&#32;b")), "a b\n"},
      {"white space by reference", paragraph(run("&#32;x&#10;")), " x\n\n"},
      {"numbers that name no character", paragraph(run("a&#0;b&#xD800;c&#x110000;d&#99999999999;")),
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD\n"},
      {"outside a text element it is dropped", "<w:p>&amp;<w:r><w:t>x</w:t></w:r></w:p>", "x\n"},
  };
  expect_texts(cases);
  // A reference that is not well-formed still fails the document.
  for (std::string_view bad : {"&nbsp;", "&#x;", "&#12a;", "&#X41;", "& x"})
    EXPECT_FALSE(extract_docx_bytes(make_docx(word_document(paragraph(run(bad)))))) << bad;
}

TEST(ExtractDocx, ZstdPartReadsLikeDeflate) {
  std::string xml = word_document(paragraph(run("compressed with zstd")));
  EXPECT_EQ(extract_docx_bytes(make_docx(xml, ZipMethod::Zstd)).value(), "compressed with zstd\n");
  EXPECT_EQ(extract_docx_bytes(make_docx(xml, ZipMethod::Stored)).value(), "compressed with zstd\n");
}

// The body is parsed as it inflates: a body of heavily formatted runs whose
// markup passes the bound is read when its text fits; a text past the bound,
// or a body nested as deep as its size allows or holding its namespaces
// past it, fails as beyond it.
TEST(ExtractDocx, TheBoundHoldsTheTextAndAWindowNotTheBody) {
  constexpr uint64_t kLimit = 256 << 10;
  std::string body;
  std::string expected;
  for (int i = 0; body.size() < 3 * kLimit; ++i) {
    const std::string words = fmt::format("clause {} of the agreement; ", i);
    body += paragraph("<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:b/><w:sz w:val=\"22\"/>"
                      "<w:lang w:val=\"en-GB\"/></w:rPr><w:t xml:space=\"preserve\">" + words + "</w:t></w:r>");
    expected += words + "\n";
  }
  std::string long_text = paragraph(run(std::string(kLimit + 1, 'x')));
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<w:sdt>";
  for (int i = 0; i < 200000; ++i) nested += "</w:sdt>";
  // Namespaces are held while their elements are open: a hundred of 4 KiB
  // nested pass the bound, one after another they do not.
  const std::string declaring = "<w:sdt xmlns:x=\"urn:" + std::string(4096, 'u') + "\">";
  std::string nested_declarations;
  std::string sibling_declarations;
  for (int i = 0; i < 100; ++i) nested_declarations += declaring;
  for (int i = 0; i < 100; ++i) nested_declarations += "</w:sdt>";
  for (int i = 0; i < 100; ++i) sibling_declarations += declaring + "</w:sdt>";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> text;  // none: beyond the bound
  };
  const Case cases[] = {
      {"formatted runs", body, expected},
      {"text past the bound", long_text, std::nullopt},
      {"nesting past the bound", nested, std::nullopt},
      {"namespaces held past the bound", nested_declarations, std::nullopt},
      {"namespaces let go as their elements close", sibling_declarations, ""},
  };
  const uint64_t previous = set_extraction_limit_for_test(kLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract_docx_bytes(make_docx(word_document(c.body)));
    if (c.text) {
      ASSERT_TRUE(text) << text.error().reason;
      EXPECT_TRUE(*text == *c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_TRUE(text.error().beyond_bound) << text.error().reason;
    }
  }
  set_extraction_limit_for_test(previous);
}

TEST(ExtractDocx, Failures) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"not a ZIP", "plain text, not a package"},
      {"no document part", testing::make_zip({{"word/other.xml", "<a/>", ZipMethod::Deflate}})},
      {"encrypted package (compound file)",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0')},
      {"mismatched end tag", make_docx(word_document(paragraph(run("kept") + "<w:r><w:t>x</w:r>")))},
      {"invalid UTF-8", make_docx(word_document(paragraph(run("kept") + run("caf\xE9"))))},
      {"truncated part", make_docx(word_document(paragraph(run("x"))).substr(0, 120))},
  };
  for (const Case& c : cases) EXPECT_FALSE(extract_docx_bytes(c.bytes)) << c.name;
}

}  // namespace
}  // namespace tarnwick
