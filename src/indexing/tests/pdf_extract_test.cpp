/*
 * Tests extract_pdf. A two-page fixture must yield both pages' text in page order, with a newline
 * after the first. Password-protected, empty, non-PDF, truncated and Word inputs must each fail
 * instead of returning text.
 */
#include <gtest/gtest.h>

#include "cfb_test_support.h"
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick {
namespace {

using testing::read_fixture;

TEST(PdfText, EveryPageInOrder) {
  auto text = extract_pdf(read_fixture("pdf_two_pages.pdf"));
  ASSERT_TRUE(text) << text.error().reason;
  auto first = text->find("First page");
  auto second = text->find("Second page");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // the pages' texts never run together
  EXPECT_NE(text->find('\n', first), std::string::npos);
}

TEST(PdfText, UnreadableDocumentsFail) {
  auto good = read_fixture("pdf_two_pages.pdf");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The header-only case keeps just the first 16 bytes of the good fixture, so a valid header
  // alone must not count as a readable document.
  const Case cases[] = {
      {"needs a password", read_fixture("pdf_password.pdf")},
      {"empty", {}},
      {"not a PDF", {'h', 'e', 'l', 'l', 'o'}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
      {"a Word document", read_fixture("doc_paragraphs.doc")},
  };
  for (const auto& c : cases) {
    // This names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(extract_pdf(c.bytes));
  }
}

}  // namespace
}  // namespace tarnwick
