#include "tarnwick/indexing/docx_text.h"

#include <gtest/gtest.h>

#include "zip_writer.h"

namespace tarnwick {
namespace {

using testing::make_docx;
using testing::word_document;
using testing::ZipMethod;

std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }
std::string run(std::string_view text) { return "<w:r><w:t>" + std::string(text) + "</w:t></w:r>"; }

TEST(ExtractDocx, Texts) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"two paragraphs", paragraph(run("Hello world")) + paragraph(run("Second line")), "Hello world Second line "},
      {"split word", paragraph(run("Hel") + run("lo")), "Hel lo "},
      {"no text element", "<w:p><w:r><w:tab/></w:r></w:p>", ""},
      {"preserved space adds nothing",
       paragraph(run("a") + "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>" + run("b")), "a b "},
      {"field instructions are skipped",
       paragraph("<w:r><w:instrText>PAGE</w:instrText></w:r>" + run("x")), "x "},
      {"math and drawing text count", "<m:oMath><m:r><m:t>y=2</m:t></m:r></m:oMath><a:t>shape</a:t>",
       "y=2 shape "},
      {"unprefixed t does not", "<t>hidden</t>" + paragraph(run("shown")), "shown "},
      {"text outside t is dropped", "<w:p>loose<w:r><w:t>kept</w:t></w:r></w:p>", "kept "},
  };
  for (const Case& c : cases) {
    auto text = extract_docx_bytes(make_docx(word_document(c.body)));
    ASSERT_TRUE(text) << c.name << ": " << text.error().reason;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

// Word writes &, < and > as references; they, and character references,
// are part of the run they stand in.
TEST(ExtractDocx, ReferencesArePartOfTheText) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"firm name", paragraph(run("BRANDT &amp; OKAFOR LLP")), "BRANDT & OKAFOR LLP "},
      {"inside a word", paragraph(run("AT&amp;T")), "AT&T "},
      {"the five predefined", paragraph(run("a &lt; b &gt; c &quot;d&quot; e&apos;s")), "a < b > c \"d\" e's "},
      {"alone in its element", paragraph(run("&amp;")), "& "},
      {"white space around it is kept, the run's ends are trimmed",
       paragraph("<w:r><w:t xml:space=\"preserve\"> Smith &amp; Jones </w:t></w:r>"), "Smith & Jones "},
      {"elements stay apart", paragraph(run("Smith") + run("&amp; Jones")), "Smith & Jones "},
      {"decimal and hexadecimal", paragraph(run("caf&#233; &#xe9;&#x1F600; &#0000065;")),
       "caf\xC3\xA9 \xC3\xA9\xF0\x9F\x98\x80 A "},
      {"a space by reference joins", paragraph(run("a&#32;b")), "a b "},
      {"white space by reference at the ends is trimmed", paragraph(run("&#32;x&#10;")), "x "},
      {"numbers that name no character", paragraph(run("a&#0;b&#xD800;c&#x110000;d&#99999999999;")),
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD "},
      {"outside a text element it is dropped", "<w:p>&amp;<w:r><w:t>x</w:t></w:r></w:p>", "x "},
      {"a comment still ends a run", paragraph("<w:r><w:t>a<!-- c -->&amp;b</w:t></w:r>"), "a &b "},
  };
  for (const Case& c : cases) {
    auto text = extract_docx_bytes(make_docx(word_document(c.body)));
    ASSERT_TRUE(text) << c.name << ": " << text.error().reason;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
  // A reference that is not well-formed still fails the document.
  for (std::string_view bad : {"&nbsp;", "&#x;", "&#12a;", "&#X41;", "& x"})
    EXPECT_FALSE(extract_docx_bytes(make_docx(word_document(paragraph(run(bad)))))) << bad;
}

TEST(ExtractDocx, ZstdPartReadsLikeDeflate) {
  std::string xml = word_document(paragraph(run("compressed with zstd")));
  EXPECT_EQ(extract_docx_bytes(make_docx(xml, ZipMethod::Zstd)).value(), "compressed with zstd ");
  EXPECT_EQ(extract_docx_bytes(make_docx(xml, ZipMethod::Stored)).value(), "compressed with zstd ");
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
