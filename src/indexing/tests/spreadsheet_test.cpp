#include "tarnwick/indexing/spreadsheet.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "zip_writer.h"

namespace tarnwick {
namespace {

using testing::make_zip;
using testing::ZipInput;
using testing::ZipMethod;

TEST(CellText, EveryKind) {
  struct Case {
    CellValue value;
    std::string expected;
  };
  const Case cases[] = {
      {EmptyCell{}, ""},
      {int64_t{0}, "0"},
      {int64_t{-42}, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {42.0, "42"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::string("text as is"), "text as is"},
      {std::string(" "), " "},
      {true, "true"},
      {false, "false"},
      {DateTimeSerial{45306.0}, "2024-01-15"},
      {DateTimeSerial{45306.5}, "2024-01-15 12:00:00"},
      {DateTimeSerial{43844.0, true}, "2024-01-15"},
      {DateTimeSerial{-1.5}, "-1.5"},
      {DateTimeSerial{0.4375, false, true}, "0.4375"},
      {DateTimeSerial{45306.5, false, true}, "45306.5"},
      {IsoDateTimeText{"2024-01-15T10:00:00"}, "2024-01-15 10:00:00"},
      {IsoDateTimeText{"not a date"}, "not a date"},
      {IsoDurationText{"PT1H"}, "PT1H"},
      {CellError::Div0, "#DIV/0!"},
      {CellError::NA, "#N/A"},
      {CellError::Name, "#NAME?"},
      {CellError::Null, "#NULL!"},
      {CellError::Num, "#NUM!"},
      {CellError::Ref, "#REF!"},
      {CellError::Value, "#VALUE!"},
      {CellError::GettingData, "#GETTING_DATA"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(c.value), c.expected) << c.expected;
}

// An ISO date-time text reads as a date shown by its number does: the
// day, and the time of day to the second unless it is midnight. A zone
// changes nothing, so that the date is the one written. A text that names
// no day, or not in the form XML Schema writes, reads as written.
TEST(CellText, IsoDatesReadAsSerialDates) {
  struct Case {
    const char* iso;
    const char* expected;
  };
  const Case cases[] = {
      {"2023-11-02T14:30:00", "2023-11-02 14:30:00"},
      {"2023-11-02T00:00:00Z", "2023-11-02"},
      {"2023-11-02T00:00:00", "2023-11-02"},
      {"2023-11-02", "2023-11-02"},
      {"2023-11-02Z", "2023-11-02"},
      {"2023-11-02T14:30", "2023-11-02 14:30:00"},
      {"2023-11-02T14:30:00.123", "2023-11-02 14:30:00"},
      {"2023-11-02T14:30:00.4999", "2023-11-02 14:30:00"},
      {"2023-11-02T14:30:00.5", "2023-11-02 14:30:01"},
      {"2023-11-02T23:59:59.5", "2023-11-03"},
      {"2023-12-31T23:59:59.9Z", "2024-01-01"},
      {"2023-11-02T14:30:00+05:30", "2023-11-02 14:30:00"},
      {"2023-11-02T00:30:00-08:00", "2023-11-02 00:30:00"},
      {"2024-02-29T12:00:00", "2024-02-29 12:00:00"},
      {"1850-06-01T08:00:00", "1850-06-01 08:00:00"},
      {"9999-12-31T23:59:59", "9999-12-31 23:59:59"},
      // as written
      {"9999-12-31T23:59:59.9", "9999-12-31T23:59:59.9"},
      {"2023-02-29T10:00:00", "2023-02-29T10:00:00"},
      {"1900-02-29", "1900-02-29"},
      {"2023-13-01", "2023-13-01"},
      {"2023-11-31", "2023-11-31"},
      {"2023-11-02T24:00:00", "2023-11-02T24:00:00"},
      {"2023-11-02T14:60:00", "2023-11-02T14:60:00"},
      {"2023-11-02T14:30:60", "2023-11-02T14:30:60"},
      {"2023-11-02T14:30:00+15:00", "2023-11-02T14:30:00+15:00"},
      {"2023-11-02T14:30:00+0530", "2023-11-02T14:30:00+0530"},
      {"2023-11-02T14:30:00.", "2023-11-02T14:30:00."},
      {"2023-11-02T14:30:00Z ", "2023-11-02T14:30:00Z "},
      {"2023-11-02T14", "2023-11-02T14"},
      {"2023-11-02 14:30:00", "2023-11-02 14:30:00"},
      {"20231102T143000", "20231102T143000"},
      {"2023-1-2", "2023-1-2"},
      {"+2023-11-02", "+2023-11-02"},
      {"02/11/2023", "02/11/2023"},
      {"2023", "2023"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(IsoDateTimeText{c.iso}), c.expected) << c.iso;
}

TEST(CellText, FloatTextReadsBack) {
  for (double v : {1e-300, 5e-324, 1.7976931348623157e308, 3.141592653589793, 1e15, 1e16, 123e-20}) {
    std::string text = float_text(v);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// A workbook of fixed sheets; a sheet without cells in the map fails.
class FakeWorkbook final : public Workbook {
 public:
  std::vector<std::string> names;
  std::map<std::string, SheetCells, std::less<>> sheets;
  std::set<std::string, std::less<>> refused;  // for their size
  std::vector<std::string> sheet_names() const override { return names; }
  ExtractResult<SheetCells> read_sheet(std::string_view name) override {
    if (refused.contains(name)) return bound_failure("too large");
    auto it = sheets.find(name);
    if (it == sheets.end()) return extract_failure("missing");
    return it->second;
  }
};

TEST(ExtractWorkbookText, OrderSkippingAndSeparators) {
  FakeWorkbook book;
  book.names = {"first", "broken", "second", "third"};
  // Cells are given out of order: the text follows rows, then columns.
  book.sheets["first"] = {{0, 2, std::string("b")}, {0, 0, std::string("a")}, {0, 1, EmptyCell{}},
                          {1, 0, std::string(" ")}, {1, 1, std::string("")},  {1, 2, 3.0}};
  book.sheets["second"] = {{5, 5, true}};
  book.sheets["third"] = {};
  EXPECT_EQ(extract_workbook_text(book), "a b   3 true");
  // A sheet refused for its size is left out like a broken one while
  // others give text; alone, it makes the workbook too large.
  book.refused = {"second"};
  EXPECT_EQ(extract_workbook_text(book), "a b   3");
  book.names = {"broken", "second", "third"};
  auto refused = extract_workbook_text(book);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().beyond_bound);
}

TEST(ExtractWorkbookText, AllSheetsFailingGivesEmptyText) {
  FakeWorkbook book;
  book.names = {"x", "y"};
  EXPECT_EQ(extract_workbook_text(book), "");
}

// The calendar day of a serial in either date system, with Excel's leap
// day of 1900, the time rounded to the second as a sheet shows it, and
// nothing for a serial that names no day.
TEST(SerialDateText, BothDateSystems) {
  struct Case {
    double serial;
    bool date1904;
    std::optional<std::string> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {45366, false, "2024-03-15"},
      {23459 + 1.0 / 24, false, "1964-03-23 01:00:00"},
      {45306.5, false, "2024-01-15 12:00:00"},
      {45366 + 59.6 / 86400, false, "2024-03-15 00:01:00"},
      {45366 + 59.4 / 86400, false, "2024-03-15 00:00:59"},
      {45366 + 86399.6 / 86400, false, "2024-03-16"},
      {1, false, "1900-01-01"},
      {1.75, false, "1900-01-01 18:00:00"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-29"},
      {60.25, false, "1900-02-29 06:00:00"},
      {61, false, "1900-03-01"},
      {2958465, false, "9999-12-31"},
      {2958465 + 86399.0 / 86400, false, "9999-12-31 23:59:59"},
      {2958465 + 86399.6 / 86400, false, std::nullopt},
      {2958466, false, std::nullopt},
      {0, false, std::nullopt},
      {0.5, false, std::nullopt},
      {-1, false, std::nullopt},
      {0, true, "1904-01-01"},
      {0.5, true, "1904-01-01 12:00:00"},
      {43904, true, "2024-03-15"},
      {21997 + 1.0 / 24, true, "1964-03-23 01:00:00"},
      {60, true, "1904-03-01"},
      {2957003, true, "9999-12-31"},
      {2957004, true, std::nullopt},
      {-0.5, true, std::nullopt},
      {1e300, false, std::nullopt},
      {nan, false, std::nullopt},
      {inf, true, std::nullopt},
      {-inf, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serial_date_text(c.serial, c.date1904), c.expected) << float_text(c.serial) << " " << c.date1904;
}

TEST(NumberFormats, Kinds) {
  using enum NumberFormatKind;
  struct Case {
    std::string_view code;
    NumberFormatKind kind;
  };
  const Case cases[] = {
      {"General", Number},          {"0.00", Number},         {"#,##0", Number},         {"0.00E+00", Number},
      {"yyyy-mm-dd", Date},         {"d/m/yy", Date},         {"h:mm AM/PM", Duration},  {"[h]:mm:ss", Duration},
      {"[Red]0.00", Number},        {"[$-409]0", Number},     {"\"days\" 0", Number},    {"0 \\d", Number},
      {"0_d", Number},              {"0;[Red]dd", Number},    {"[$-F800]dddd", Date},    {"mmm", Date},
      {"@", Number},                {"", Number},             {"m", Date},               {"mm/dd/yyyy", Date},
      {"d-mmm", Date},              {"mmm-yy", Date},         {"m/d/yy h:mm", Date},     {"yyyy-mm-dd hh:mm:ss", Date},
      {"h:mm", Duration},           {"hh:mm:ss", Duration},   {"mm:ss", Duration},       {"mm:ss.0", Duration},
      {"[mm]:ss", Duration},        {"h A/P", Duration},      {"[$-F400]h:mm:ss\\ AM/PM", Duration},
      {"MM/DD/YYYY", Date},         {"H:MM", Duration},       {"\"d\"0 h", Duration},
  };
  for (const Case& c : cases) EXPECT_EQ(number_format_kind(c.code), c.kind) << c.code;
  const std::pair<std::vector<uint32_t>, NumberFormatKind> builtin[] = {
      {{14, 15, 16, 17, 22, 27, 31, 34, 36, 50, 58}, Date},
      {{18, 19, 20, 21, 32, 33, 45, 46, 47}, Duration},
      {{0, 1, 2, 9, 10, 11, 12, 13, 23, 26, 37, 44, 48, 49, 59, 164}, Number},
  };
  for (const auto& [ids, kind] : builtin) {
    for (uint32_t id : ids) EXPECT_EQ(builtin_number_format_kind(id), kind) << id;
  }
}

// An .xlsx package with the given sheets (name, sheetData XML);
// `properties` go before the sheets in the workbook part.
std::string make_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                      std::string_view shared_strings, std::string_view styles,
                      ZipMethod method = ZipMethod::Deflate, std::string_view properties = {}) {
  std::string workbook = "<workbook xmlns:rel=\"r\">" + std::string(properties) + "<sheets>";
  std::string rels = "<Relationships>";
  std::vector<ZipInput> parts;
  for (size_t i = 0; i < sheets.size(); ++i) {
    std::string id = "rId" + std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" rel:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id + "\" Type=\"http://x/worksheet\" Target=\"worksheets/s" +
            std::to_string(i) + ".xml\"/>";
    parts.push_back({"xl/worksheets/s" + std::to_string(i) + ".xml",
                     "<worksheet><sheetData>" + sheets[i].second + "</sheetData></worksheet>", method});
  }
  rels += "<Relationship Id=\"rS\" Type=\"http://x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
          "<Relationship Id=\"rT\" Type=\"http://x/styles\" Target=\"/xl/styles.xml\"/></Relationships>";
  workbook += "</sheets></workbook>";
  parts.push_back({"xl/workbook.xml", workbook, method});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels, method});
  if (!shared_strings.empty()) parts.push_back({"xl/sharedStrings.xml", std::string(shared_strings), method});
  if (!styles.empty()) parts.push_back({"xl/styles.xml", std::string(styles), method});
  return make_zip(parts);
}

std::string xlsx_text(const std::string& bytes) {
  auto workbook = read_xlsx_workbook(bytes);
  EXPECT_TRUE(workbook) << workbook.error().reason;
  if (!workbook) return "<failed>";
  auto text = extract_workbook_text(**workbook);
  return text ? *text : "<refused>";
}

constexpr std::string_view kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"0.000\"/></numFmts>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "</cellXfs></styleSheet>";

TEST(XlsxWorkbook, TwoSheetsInWorkbookOrder) {
  std::string bytes = make_xlsx({{"One", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"},
                                 {"Two", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c></row>"}},
                                "<sst><si><t>x</t></si></sst>", kStyles);
  EXPECT_EQ(xlsx_text(bytes), "1 x true");
}

// Sheets are asked for by name in workbook order: each of two sheets that
// share a name (only a damaged or hostile workbook has them) gives its own
// cells, once.
TEST(XlsxWorkbook, SheetsThatShareANameAreEachReadOnce) {
  std::string bytes = make_xlsx({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
                                 {"T", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
                                 {"S", "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"}},
                                "", "");
  EXPECT_EQ(xlsx_text(bytes), "1 2 3");
}

// Cells are written row by row whatever the order of the part; a sheet
// read again to sort it is the same sheet, even where a name is given
// twice.
TEST(XlsxWorkbook, CellsOutOfOrderAreSorted) {
  const std::string unordered =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"A2\" t=\"inlineStr\"><is><t>a2</t></is></c></row>"
      "<row r=\"1\"><c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c></row>";
  std::string bytes = make_xlsx({{"S", unordered}, {"S", "<row><c><v>9</v></c></row>"}},
                                "<sst><si><t>b2</t></si></sst>", "");
  EXPECT_EQ(xlsx_text(bytes), "1 3 a2 b2 9");
}

TEST(XlsxWorkbook, CellKinds) {
  std::string sheet =
      "<row r=\"1\">"
      "<c r=\"A1\"><v>3</v></c><c r=\"B1\"><v>2.5</v></c>"
      "<c r=\"C1\" s=\"1\"><v>45306</v></c><c r=\"D1\" s=\"2\"><v>45306.5</v></c><c r=\"E1\" s=\"3\"><v>7</v></c>"
      "<c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"G1\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"H1\" t=\"str\"><f>A1&amp;B1</f><v>a&amp;b</v></c>"
      "<c r=\"I1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
      "<c r=\"J1\" t=\"s\"><v>1</v></c><c r=\"K1\" t=\"s\"><v>2</v></c>"
      "<c r=\"L1\" t=\"d\"><v>2024-01-15T00:00:00</v></c><c r=\"M1\" t=\"b\"><v>0</v></c>"
      "</row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>3</v></c><c r=\"C3\"/><c r=\"E3\" t=\"s\"><v>4</v></c></row>";
  std::string strings =
      "<sst><si><t>unused</t></si><si><t xml:space=\"preserve\"> </t></si>"
      "<si><r><t>rich </t></r><r><t>text</t></r><rPh><t>PHONETIC</t></rPh></si>"
      "<si><t>a</t></si><si><t>b</t></si></sst>";
  EXPECT_EQ(xlsx_text(make_xlsx({{"S", sheet}}, strings, kStyles)),
            "3 2.5 2024-01-15 2024-01-15 12:00:00 7 #DIV/0! #N/A a&b inline   rich text 2024-01-15 false a b");
}

TEST(XlsxWorkbook, ZstdPartsAndMissingOptionalParts) {
  std::string bytes = make_xlsx({{"S", "<row><c><v>1.25</v></c><c t=\"inlineStr\"><is><t>z</t></is></c></row>"}}, "",
                                "", ZipMethod::Zstd);
  EXPECT_EQ(xlsx_text(bytes), "1.25 z");
}

TEST(XlsxWorkbook, BrokenSheetIsSkipped) {
  std::string bytes = make_xlsx({{"Good", "<row><c><v>1</v></c></row>"},
                                 {"Bad", "<row><c><v>2</v></row>"},
                                 {"BadAfterACell", "<row><c><v>2</v></c><c><v>4</v></row>"},
                                 {"BadOutOfOrder", "<row r=\"2\"><c><v>2</v></c></row><row r=\"1\"><c><v>4</v></c><c><v>5</v></row>"},
                                 {"BadString", "<row><c t=\"s\"><v>9</v></c></row>"},
                                 {"Also", "<row><c><v>3</v></c></row>"}},
                                "<sst><si><t>only</t></si></sst>", "");
  EXPECT_EQ(xlsx_text(bytes), "1 3");

  // Damage that leaves the markup well formed shows only in the CRC-32, once
  // the part is whole: the cells read before it are taken back.
  std::string stored = make_xlsx({{"Good", "<row><c><v>1</v></c></row>"}, {"Damaged", "<row><c><v>7</v></c></row>"}},
                                 "", "", ZipMethod::Stored);
  const size_t at = stored.find("<v>7<");
  ASSERT_NE(at, std::string::npos);
  stored[at + 3] = '8';
  EXPECT_EQ(xlsx_text(stored), "1");
}

// A value spelled as XML Schema allows (white space around it, a sign
// "+") is read; one that still cannot be read costs its own cell, never
// the rest of the sheet, whichever way the sheet is read: in order, out of
// order (sorted), or cell by cell.
TEST(XlsxWorkbook, AnOddCellCostsOnlyItself) {
  struct Case {
    const char* name;
    std::string cell;  // the attributes and content of one <c>
    std::string text;  // its text, none for nothing
  };
  const Case cases[] = {
      {"number after a space", "><v> 12</v>", "12"},
      {"number on a line of its own", "><v>\n  12\n</v>", "12"},
      {"number with a plus sign", "><v>+12</v>", "12"},
      {"number of an exponent, with a sign", "><v>\t+1.5E3 </v>", "1500"},
      {"number with a decimal comma", "><v>1,5</v>", "1,5"},
      {"number with two signs", "><v> +-5 </v>", "+-5"},
      {"number of white space", "><v>  </v>", ""},
      {"empty string index", " t=\"s\"><v></v>", ""},
      {"spaced string index", " t=\"s\"><v> 1\n</v>", "second"},
      {"string index with a plus sign", " t=\"s\"><v>+1</v>", "second"},
      {"string index past the table", " t=\"s\"><v>2</v>", ""},
      {"string index not a number", " t=\"s\"><v>one</v>", ""},
      {"negative string index", " t=\"s\"><v>-1</v>", ""},
      {"spaced boolean", " t=\"b\"><v> 1 </v>", "true"},
      {"boolean spelled out", " t=\"b\"><v>false</v>", "false"},
      {"boolean of another word", " t=\"b\"><v>yes</v>", "yes"},
      {"spaced error", " t=\"e\"><v> #N/A </v>", "#N/A"},
      {"spaced date", " s=\"1\"><v> 45366 </v>", "2024-03-15"},
      {"ISO date and time", " t=\"d\"><v> 2023-11-02T14:30:00Z </v>", "2023-11-02 14:30:00"},
      {"ISO date of no day", " t=\"d\"><v>2023-02-30T10:00:00</v>", "2023-02-30T10:00:00"},
  };
  const std::string strings = "<sst><si><t>first</t></si><si><t>second</t></si></sst>";
  const std::string styles = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>1</v></c></row>";
    const std::string odd = "<row r=\"2\"><c r=\"A2\"" + c.cell + "</c><c r=\"B2\"><v>2</v></c></row>";
    const std::string after = "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>after</t></is></c></row>";
    const std::string expected = c.text.empty() ? "first 1 2 after" : "first 1 " + c.text + " 2 after";
    EXPECT_EQ(xlsx_text(make_xlsx({{"S", before + odd + after}}, strings, styles)), expected) << "in order";
    EXPECT_EQ(xlsx_text(make_xlsx({{"S", after + odd + before}}, strings, styles)), expected) << "out of order";
    auto workbook = read_xlsx_workbook(make_xlsx({{"S", before + odd + after}}, strings, styles));
    ASSERT_TRUE(workbook);
    auto cells = (*workbook)->read_sheet("S");
    ASSERT_TRUE(cells);
    std::string text;
    for (const SheetCell& cell : *cells) append_cell_text(text, cell_text(cell.value));
    EXPECT_EQ(text, expected) << "cell by cell";
  }
}

// A number shown as a date reads as its date in either date system; one
// shown as a time of day or elapsed time, or that names no day, as its
// number.
TEST(XlsxWorkbook, DateCellsReadAsDates) {
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/></numFmts><cellXfs>"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"20\"/><xf numFmtId=\"165\"/>"
      "</cellXfs></styleSheet>";
  const std::string row =
      "<row><c s=\"1\"><v>45366</v></c><c s=\"2\"><v>23459.041666666668</v></c><c s=\"3\"><v>0.4375</v></c>"
      "<c s=\"4\"><v>30.5</v></c><c><v>45366</v></c><c s=\"1\"><v>-5</v></c><c s=\"1\"><v>60</v></c></row>";
  struct Case {
    const char* properties;
    std::string expected;
  };
  const Case cases[] = {
      {"", "2024-03-15 1964-03-23 01:00:00 0.4375 30.5 45366 -5 1900-02-29"},
      {"<workbookPr date1904=\"0\"/>", "2024-03-15 1964-03-23 01:00:00 0.4375 30.5 45366 -5 1900-02-29"},
      {"<workbookPr date1904=\"1\"/>", "2028-03-16 1968-03-24 01:00:00 0.4375 30.5 45366 -5 1904-03-01"},
      {"<workbookPr date1904=\"true\" defaultThemeVersion=\"124226\"/>",
       "2028-03-16 1968-03-24 01:00:00 0.4375 30.5 45366 -5 1904-03-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    EXPECT_EQ(xlsx_text(make_xlsx({{"S", row}}, "", styles, ZipMethod::Deflate, c.properties)), c.expected);
  }
}

// Only the workbook's own properties, SpreadsheetML's workbookPr as a child
// of the workbook, set the date system, whatever prefix names them:
// Excel 2010 and later also write a workbookPr of an extension's own.
TEST(XlsxWorkbook, OnlyTheWorkbooksPropertiesSetTheDateSystem) {
  constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // As Excel 2010 and later write one, after the sheets.
  const std::string excel_extensions =
      "<extLst><ext uri=\"{79F54976-1DA5-4618-B147-4CDE4B953A38}\" "
      "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
      "<x14:workbookPr defaultImageDpi=\"32767\"/></ext></extLst>";
  struct Case {
    const char* name;
    std::string workbook;  // the part, with "{sheets}" where the sheets go
    std::string expected;  // the text of 40534 shown as a date
  };
  const Case cases[] = {
      {"as Excel 2010 writes it",
       fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><workbookPr date1904=\"1\"/>{{sheets}}{}</workbook>", kMain,
                   kRelationships, excel_extensions),
       "2014-12-23"},
      {"an extension's properties alone",
       fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">{{sheets}}<extLst><ext xmlns:x14=\"urn:x14\">"
                   "<x14:workbookPr date1904=\"1\"/></ext></extLst></workbook>",
                   kMain, kRelationships),
       "2010-12-22"},
      {"SpreadsheetML's properties inside an extension",
       fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><workbookPr date1904=\"1\"/>{{sheets}}"
                   "<extLst><ext><workbookPr date1904=\"0\"/></ext></extLst></workbook>",
                   kMain, kRelationships),
       "2014-12-23"},
      {"under a prefix",
       fmt::format("<x:workbook xmlns:x=\"{}\" xmlns:r=\"{}\"><x:workbookPr date1904=\"true\"/>{{sheets}}{}"
                   "</x:workbook>",
                   kMain, kRelationships, excel_extensions),
       "2014-12-23"},
      {"strict", "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" xmlns:r=\"r\">"
                 "<workbookPr date1904=\"1\"/>{sheets}</workbook>",
       "2014-12-23"},
      {"without namespaces", "<workbook xmlns:r=\"r\"><workbookPr date1904=\"1\"/>{sheets}</workbook>",
       "2014-12-23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sheets = "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
    std::string workbook = c.workbook;
    workbook.replace(workbook.find("{sheets}"), 8, sheets);
    const std::string package = make_zip(
        {{"xl/workbook.xml", workbook},
         {"xl/_rels/workbook.xml.rels",
          "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/s.xml\"/>"
          "</Relationships>"},
         {"xl/worksheets/s.xml",
          "<worksheet><sheetData><row><c s=\"1\"><v>40534</v></c></row></sheetData></worksheet>"},
         {"xl/styles.xml", "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"}});
    EXPECT_EQ(xlsx_text(package), c.expected);
  }
}

// References are decoded wherever a workbook keeps text, and a number that
// names no character stands for U+FFFD instead of failing the part.
TEST(XlsxWorkbook, ReferencesAreDecodedInEveryPart) {
  struct Case {
    const char* name;
    std::string sheet_name;  // as written in the workbook part
    std::string shared_strings;
    std::string row;
    std::string expected_name;
    std::string expected_text;
  };
  const std::string kReplacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"shared string", "R&amp;D", "<sst><si><t>BRANDT &amp; OKAFOR&#0;</t></si></sst>",
       "<row><c t=\"s\"><v>0</v></c></row>", "R&D", "BRANDT & OKAFOR" + kReplacement},
      {"rich shared string", "S", "<sst><si><r><t>AT</t></r><r><t>&amp;T&#xD800;</t></r></si></sst>",
       "<row><c t=\"s\"><v>0</v></c></row>", "S", "AT&T" + kReplacement},
      {"inline string", "S", "", "<row><c t=\"inlineStr\"><is><t>a &lt; b&#x110000;</t></is></c></row>", "S",
       "a < b" + kReplacement},
      {"formula string", "S", "", "<row><c t=\"str\"><f>A1</f><v>x &gt; y &#99999999999;</v></c></row>", "S",
       "x > y " + kReplacement},
      {"sheet name", "Smith &amp; Jones&#0;", "", "<row><c><v>1</v></c></row>", "Smith & Jones" + kReplacement, "1"},
  };
  for (const Case& c : cases) {
    auto workbook = read_xlsx_workbook(make_xlsx({{c.sheet_name, c.row}}, c.shared_strings, ""));
    ASSERT_TRUE(workbook) << c.name << ": " << workbook.error().reason;
    EXPECT_EQ((*workbook)->sheet_names(), std::vector<std::string>{c.expected_name}) << c.name;
    EXPECT_EQ(extract_workbook_text(**workbook), c.expected_text) << c.name;
  }
}

// Excel's escapes of characters that XML cannot hold, in every kind of
// text cell.
TEST(XlsxWorkbook, ExcelEscapesAreDecoded) {
  struct Case {
    const char* name;
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {"carriage return", "line one_x000D_\nline two", "line one\r\nline two"},
      {"an escaped underscore", "_x005F_x0041_", "_x0041_"},
      {"a character", "_x0041_ and caf_x00e9_", "A and caf\xC3\xA9"},
      {"a surrogate pair", "_xD83D__xDE00_!", "\xF0\x9F\x98\x80!"},
      {"a lone surrogate", "a_xD83D_b_xDE00_", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"not escapes", "_x41_ _X0041_ _x004G_ _x-041_ _x0041", "_x41_ _X0041_ _x004G_ _x-041_ _x0041"},
      {"an escape made of references", "&#95;x0042&#95;", "B"},
  };
  for (const Case& c : cases) {
    const std::string shared = "<sst><si><t xml:space=\"preserve\">" + c.written + "</t></si></sst>";
    const std::string row = "<row><c t=\"s\"><v>0</v></c><c t=\"inlineStr\"><is><t>" + c.written +
                            "</t></is></c><c t=\"str\"><f>A1</f><v>" + c.written + "</v></c></row>";
    auto workbook = read_xlsx_workbook(make_xlsx({{"S", row}}, shared, ""));
    ASSERT_TRUE(workbook) << c.name << ": " << workbook.error().reason;
    auto cells = (*workbook)->read_sheet("S");
    ASSERT_TRUE(cells) << c.name;
    ASSERT_EQ(cells->size(), 3u) << c.name;
    for (const SheetCell& cell : *cells) EXPECT_EQ(cell_text(cell.value), c.expected) << c.name << " " << cell.column;
  }
  // An escape split between two runs of a rich string is one escape.
  EXPECT_EQ(xlsx_text(make_xlsx({{"S", "<row><c t=\"s\"><v>0</v></c></row>"}},
                                "<sst><si><r><t>a_x00</t></r><r><t>42_</t></r></si></sst>", "")),
            "aB");
}

// An error cell reads as the sheet shows it, whether or not it is one of
// the kinds that both formats know.
TEST(XlsxWorkbook, ErrorCellsReadAsWritten) {
  std::string row;
  for (const char* error : {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA",
                            "#SPILL!"})
    row += fmt::format("<c t=\"e\"><f>X</f><v>{}</v></c>", error);
  EXPECT_EQ(xlsx_text(make_xlsx({{"S", "<row>" + row + "</row>"}}, "", "")),
            "#NULL! #DIV/0! #VALUE! #REF! #NAME? #NUM! #N/A #GETTING_DATA #SPILL!");
}

TEST(XlsxWorkbook, NotAWorkbookFails) {
  EXPECT_FALSE(read_xlsx_workbook("not a zip"));
  EXPECT_FALSE(read_xlsx_workbook(make_zip({{"word/document.xml", "<a/>", ZipMethod::Deflate}})));
  EXPECT_FALSE(read_xlsx_workbook(make_zip({{"xl/workbook.xml", "<workbook><sheets>", ZipMethod::Deflate}})));
}

// A cell of a shared string costs its place, not a copy of the string: a
// sheet that repeats one long string fits a small budget, and it is the
// text bound that stops a workbook whose repeats pass it.
TEST(XlsxWorkbook, RepeatedSharedStringsStopAtTheTextBound) {
  // 64 KiB of text, referenced 40 times per sheet: 2.5 MiB per sheet from a
  // package of a few kilobytes.
  std::string strings = "<sst><si><t>" + std::string(65536, 'w') + "</t></si><si><t>small</t></si></sst>";
  std::string bomb;
  for (int i = 0; i < 40; ++i) bomb += "<c t=\"s\"><v>0</v></c>";
  std::vector<std::pair<std::string, std::string>> sheets{{"Small", "<row><c t=\"s\"><v>1</v></c></row>"},
                                                          {"Bomb", "<row>" + bomb + "</row>"},
                                                          {"Bomb2", "<row>" + bomb + "</row>"}};
  auto workbook = read_xlsx_workbook(make_xlsx(sheets, strings, ""), 1u << 20);
  ASSERT_TRUE(workbook);
  EXPECT_EQ(extract_workbook_text(**workbook).value_or("").size(), 5 + 2 * (1 + 40 * 65536 + 39));

  for (int i = 0; i < 30; ++i) sheets.push_back({fmt::format("More{}", i), "<row>" + bomb + "</row>"});
  const uint64_t previous = set_extraction_limit_for_test(32u << 20);
  auto repeated = read_xlsx_workbook(make_xlsx(sheets, strings, ""), 1u << 20);
  ASSERT_TRUE(repeated);
  auto text = extract_workbook_text(**repeated);
  set_extraction_limit_for_test(previous);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().beyond_bound);
}

// A sheet's part and cells go back to the budget once its text is written:
// sheets that fit it one by one are all read, however many. The bytes
// inflated in all stay within four times the budget, even when every
// sheet points at one part.
TEST(XlsxWorkbook, SheetsFitTheBudgetOneByOne) {
  std::string row = "<row>";
  for (int i = 0; i < 1000; ++i)
    row += "<c t=\"inlineStr\"><is><t>" + std::string(300, static_cast<char>('a' + i % 26)) + "</t></is></c>";
  row += "</row>";
  const size_t sheet_text = 1000 * 301 - 1;
  const uint64_t budget = 1 << 20;  // about 340 KB of part and 350 KB of cells a sheet
  auto separate = read_xlsx_workbook(make_xlsx({{"A", row}, {"B", row}, {"C", row}}, "", ""), budget);
  ASSERT_TRUE(separate);
  auto text = extract_workbook_text(**separate);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 3 * (sheet_text + 1) - 1);

  const std::string part = "<worksheet><sheetData>" + row + "</sheetData></worksheet>";
  std::string workbook = "<workbook><sheets>";
  for (int i = 0; i < 20; ++i) workbook += fmt::format("<sheet name=\"S{}\" r:id=\"one\"/>", i);
  workbook += "</sheets></workbook>";
  auto shared = read_xlsx_workbook(
      make_zip({{"xl/workbook.xml", workbook, ZipMethod::Deflate},
                {"xl/_rels/workbook.xml.rels",
                 "<Relationships><Relationship Id=\"one\" Target=\"worksheets/one.xml\"/></Relationships>",
                 ZipMethod::Deflate},
                {"xl/worksheets/one.xml", part, ZipMethod::Deflate}}),
      budget);
  ASSERT_TRUE(shared);
  auto repeated = extract_workbook_text(**shared);
  ASSERT_TRUE(repeated);
  const size_t sheets_read = (repeated->size() + 1) / (sheet_text + 1);
  EXPECT_EQ(repeated->size(), sheets_read * (sheet_text + 1) - 1);
  EXPECT_GT(sheets_read, 3u);
  EXPECT_LE(sheets_read * part.size(), 4 * budget);
}

// `item(i)` for i from 0 to n - 1, joined.
std::string repeat(int n, const std::function<std::string(int)>& item) {
  std::string out;
  for (int i = 0; i < n; ++i) out += item(i);
  return out;
}

// The least budget under which the package opens as a workbook.
uint64_t least_budget(const std::string& bytes) {
  uint64_t low = 0;          // fails
  uint64_t high = 64 << 20;  // opens
  if (!read_xlsx_workbook(bytes, high)) return UINT64_MAX;
  while (high - low > 1) {
    uint64_t middle = low + (high - low) / 2;
    (read_xlsx_workbook(bytes, middle) ? high : low) = middle;
  }
  return high;
}

// Each item of a table pays its place in memory: an empty shared string is
// five bytes of XML and four of memory (its end in the table).
TEST(XlsxWorkbook, EveryTableItemPaysItsPlace) {
  struct Parts {
    std::string workbook = "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>";
    std::string rels;
    std::string strings;
    std::string styles;
  };
  struct Case {
    const char* name;
    Parts (*parts)(int n);
    size_t place;
  };
  const Case cases[] = {
      {"empty shared strings",
       [](int n) { return Parts{.strings = "<sst>" + repeat(n, [](int) { return "<si/>"; }) + "</sst>"}; },
       sizeof(uint32_t)},
      {"shared strings of empty text",
       [](int n) { return Parts{.strings = "<sst>" + repeat(n, [](int) { return "<si><t></t></si>"; }) + "</sst>"}; },
       sizeof(uint32_t)},
      {"sheets",
       [](int n) {
         return Parts{.workbook = "<workbook><sheets>" + repeat(n, [](int) { return "<sheet name=\"S\"/>"; }) +
                                  "</sheets></workbook>"};
       },
       2 * sizeof(std::string)},
      {"relationships",
       [](int n) {
         return Parts{.rels = "<Relationships>" + repeat(n, [](int i) {
                                return fmt::format("<Relationship Id=\"r{}\" Target=\"t\"/>", i);
                              }) + "</Relationships>"};
       },
       2 * sizeof(std::string)},
      {"number formats",
       [](int n) {
         return Parts{.styles = "<styleSheet><numFmts>" + repeat(n, [](int i) {
                                  return fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"0\"/>", i);
                                }) + "</numFmts></styleSheet>"};
       },
       sizeof(std::pair<const uint32_t, bool>)},
  };
  auto package = [](const Parts& parts) {
    std::vector<ZipInput> inputs{{"xl/workbook.xml", parts.workbook, ZipMethod::Deflate}};
    if (!parts.rels.empty()) inputs.push_back({"xl/_rels/workbook.xml.rels", parts.rels, ZipMethod::Deflate});
    if (!parts.strings.empty()) inputs.push_back({"xl/sharedStrings.xml", parts.strings, ZipMethod::Deflate});
    if (!parts.styles.empty()) inputs.push_back({"xl/styles.xml", parts.styles, ZipMethod::Deflate});
    return make_zip(inputs);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parts small = c.parts(1000);
    const Parts large = c.parts(2000);
    const uint64_t extra = least_budget(package(large)) - least_budget(package(small));
    EXPECT_GE(extra, 1000 * c.place);
  }
}

// The bound holds what is held at once: the tables, one sheet's cells, and
// a window of the part being parsed, not the part. A workbook whose parts
// inflate to more than the bound is read whole when its text fits.
TEST(XlsxWorkbook, LargeOrdinaryWorkbooksAreReadWhole) {
  static constexpr const char* kWords[] = {"zażółć", "gęślą", "jaźń", "pełnomocnik", "świadek", "wierzyciel"};
  std::vector<std::string> texts;
  for (int i = 0; i < 16 * 1000; ++i) {
    std::string text = std::to_string(i);
    for (int k = 0; k < 3; ++k) text += fmt::format(" {}", kWords[(i + k * k) % 6]);
    texts.push_back(std::move(text));
  }
  std::string whole;
  std::string inline_rows;
  std::string shared_rows;
  std::string shared_strings = "<sst>";
  for (size_t i = 0; i < texts.size(); ++i) {
    whole += (whole.empty() ? "" : " ") + texts[i];
    if (i % 16 == 0) {
      inline_rows += i == 0 ? "<row>" : "</row><row>";
      shared_rows += i == 0 ? "<row>" : "</row><row>";
    }
    const std::string column(1, static_cast<char>('A' + i % 16));
    inline_rows += fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", column, i / 16 + 1, texts[i]);
    shared_rows += fmt::format("<c r=\"{}{}\" t=\"s\"><v>{}</v></c>", column, i / 16 + 1, i);
    // As Excel saves text formatted in part: runs of the one string.
    const size_t space = texts[i].find(' ');
    shared_strings += fmt::format(
        "<si><r><t xml:space=\"preserve\">{}</t></r><r><rPr><b/><sz val=\"11\"/></rPr>"
        "<t xml:space=\"preserve\">{}</t></r></si>",
        texts[i].substr(0, space), texts[i].substr(space));
  }
  inline_rows += "</row>";
  shared_rows += "</row>";
  shared_strings += "</sst>";
  struct Case {
    const char* name;
    std::string package;
    size_t largest_part;
  };
  const Case cases[] = {
      {"inline strings", make_xlsx({{"S", inline_rows}}, "", ""), inline_rows.size()},
      {"shared strings", make_xlsx({{"S", shared_rows}}, shared_strings, ""), shared_strings.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice the text: room for a table of it and one sheet's cells, a cell
    // of a shared string by its place in the table, not for a part.
    const uint64_t limit = 2 * whole.size();
    ASSERT_GT(c.largest_part, limit);
    const uint64_t previous = set_extraction_limit_for_test(limit);
    const std::string text = xlsx_text(c.package);
    set_extraction_limit_for_test(previous);
    EXPECT_EQ(text.size(), whole.size());
    EXPECT_TRUE(text == whole);
  }
}

TEST(XlsxWorkbook, HugeCellReferenceCostsNothing) {
  std::string bytes = make_xlsx({{"S", "<row r=\"1048576\"><c r=\"XFD1048576\"><v>5</v></c></row>"
                                       "<row><c r=\"ZZZZZZZ99999999999\"><v>6</v></c></row>"}},
                                "", "");
  EXPECT_EQ(xlsx_text(bytes), "5 6");
}

}  // namespace
}  // namespace tarnwick
