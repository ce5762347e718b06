#include <gtest/gtest.h>

#include "cfb_test_support.h"
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick {
namespace {

using testing::read_fixture;

TEST(XlsWorkbook, TextOfRealWorkbooks) {
  struct Case {
    const char* fixture;
    std::vector<std::string> sheets;
    std::string text;
  };
  const Case cases[] = {
      // the second sheet's TRUE is a formula's cached boolean
      {"xls_two_sheets.xls", {"First", "Second"}, "1 x true"},
      // numbers, a date, #DIV/0! and #N/A, a formula's cached text, a boolean,
      // an empty cell skipped, a cell holding one space
      {"xls_cell_kinds.xls", {"Kinds"}, "3 2.5 123456.789 45306 #DIV/0! #N/A az true a b   Grüße"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto workbook = read_xls_workbook(read_fixture(c.fixture));
    ASSERT_TRUE(workbook) << workbook.error().reason;
    EXPECT_EQ((*workbook)->sheet_names(), c.sheets);
    EXPECT_EQ(extract_workbook_text(**workbook), c.text);
  }
}

TEST(XlsWorkbook, DatesFollowTheCellFormat) {
  auto workbook = read_xls_workbook(read_fixture("xls_cell_kinds.xls"));
  ASSERT_TRUE(workbook);
  auto cells = (*workbook)->read_sheet("Kinds");
  ASSERT_TRUE(cells);
  std::vector<CellValue> first_column;
  for (const auto& cell : *cells) {
    if (cell.column == 0 && cell.row < 2) first_column.push_back(cell.value);
  }
  EXPECT_EQ(first_column, (std::vector<CellValue>{3.0, DateTimeSerial{45306.0}}));
}

TEST(XlsWorkbook, Failures) {
  auto workbook = read_xls_workbook(read_fixture("xls_two_sheets.xls"));
  ASSERT_TRUE(workbook);
  EXPECT_FALSE((*workbook)->read_sheet("Third"));

  EXPECT_FALSE(read_xls_workbook(read_fixture("doc_paragraphs.doc")));
  EXPECT_FALSE(read_xls_workbook(read_fixture("pdf_two_pages.pdf")));
  EXPECT_FALSE(read_xls_workbook({}));
}

}  // namespace
}  // namespace tarnwick
