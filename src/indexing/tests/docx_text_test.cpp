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
      {"reference splits the run", paragraph(run("a &lt; b")), "a b "},
      {"ampersand", paragraph(run("Smith &amp; Jones")), "Smith Jones "},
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
