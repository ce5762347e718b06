#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "biff_reader.h"
#include "cfb_test_support.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/indexing/extract_text.h"
#include "tarnwick/indexing/legacy_formats.h"
#include "xls_writer.h"

namespace tarnwick {
namespace {

using namespace std::literals;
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
      {"xls_cell_kinds.xls", {"Kinds"}, "3 2.5 123456.789 2024-01-15 #DIV/0! #N/A az true a b   Grüße"},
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

// An .xls of one sheet "S" whose cells are numbers in one row, each
// {XF index, value}, under the FORMAT records `formats` (id, code), the XF
// records' format ids `xf_formats` and, when `date1904`, a DATEMODE of the
// 1904 system.
std::string xls_of_numbers(const std::vector<std::pair<uint16_t, std::string>>& formats,
                           const std::vector<uint16_t>& xf_formats, bool date1904,
                           const std::vector<std::pair<uint16_t, double>>& cells) {
  std::string globals;
  for (const auto& [id, code] : formats) globals += testing::biff_format(id, code);
  for (uint16_t format : xf_formats) globals += testing::biff_xf(format);
  if (date1904) globals += testing::biff_record(0x0022, std::string("\1\0", 2));
  std::string row;
  uint16_t column = 0;
  for (const auto& [xf, value] : cells) row += testing::biff_number(0, column++, value, xf);
  return testing::make_compound_file("Workbook", testing::biff_workbook(0x0600, globals, {{"S", row}}));
}

// A number shown as a date reads as its date in either date system; one
// shown as a time of day or elapsed time, or that names no day, as its
// number.
TEST(XlsWorkbook, DateCellsReadAsDates) {
  const std::vector<std::pair<uint16_t, std::string>> formats{{164, "yyyy\\-mm\\-dd\\ hh:mm"}, {165, "[h]:mm"}};
  const std::vector<uint16_t> xf_formats{0, 14, 164, 20, 165};
  const std::vector<std::pair<uint16_t, double>> cells{{1, 45366}, {2, 23459 + 1.0 / 24}, {3, 0.4375}, {4, 30.5},
                                                       {0, 45366}, {1, -5},  {1, 60}};
  struct Case {
    bool date1904;
    std::string expected;
  };
  const Case cases[] = {
      {false, "2024-03-15 1964-03-23 01:00:00 0.4375 30.5 45366 -5 1900-02-29"},
      {true, "2028-03-16 1968-03-24 01:00:00 0.4375 30.5 45366 -5 1904-03-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date1904);
    const std::string file = xls_of_numbers(formats, xf_formats, c.date1904, cells);
    auto workbook = read_xls_workbook({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    ASSERT_TRUE(workbook) << workbook.error().reason;
    EXPECT_EQ(extract_workbook_text(**workbook).value_or("<failed>"), c.expected);
    auto read = (*workbook)->read_sheet("S");
    ASSERT_TRUE(read);
    std::string text;
    for (const SheetCell& cell : *read) append_cell_text(text, cell_text(cell.value));
    EXPECT_EQ(text, c.expected) << "cell by cell";
  }
}

// A FORMAT record overrides the built-in meaning of its id, in either
// direction; of two records of one id the first holds; an id without a
// record keeps its built-in meaning.
TEST(XlsWorkbook, AFormatRecordOverridesTheMeaningOfItsId) {
  const std::vector<std::pair<uint16_t, std::string>> formats{
      {14, "0.00"}, {2, "yyyy-mm-dd"}, {164, "d/m/yy"}, {164, "0.00"}, {165, "0.00"}, {165, "h:mm"}};
  const std::vector<uint16_t> xf_formats{14, 2, 164, 165, 22};
  const std::string file = xls_of_numbers(formats, xf_formats, false,
                                          {{0, 45366}, {1, 45366}, {2, 45366}, {3, 45366.5}, {4, 45366}});
  auto workbook = read_xls_workbook({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  ASSERT_TRUE(workbook) << workbook.error().reason;
  EXPECT_EQ(extract_workbook_text(**workbook).value_or("<failed>"), "45366 2024-03-15 2024-03-15 45366.5 2024-03-15");
}

ExtractResult<std::unique_ptr<Workbook>> open_file(const std::string& file) {
  return read_xls_workbook({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
}

// Excel 5.0 and 95 write BIFF5 into "Book", in the workbook's code page;
// which BIFF a stream holds is told by its first BOF, whatever its name.
// Excel 95 writes BIFF8's version into the BOF of each sheet: the sheet is
// read as the workbook's BIFF5 all the same.
TEST(XlsWorkbook, Excel95Workbooks) {
  using testing::kExcel95SheetBof;
  using testing::make_compound_file;
  const std::string german = testing::excel95_book_1252();
  const std::string japanese = testing::excel95_book_932();
  const std::string later = testing::biff_workbook_of_sheets({{"a", "b"}}, 2);
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> sheets;
    std::string text;
  };
  const Case cases[] = {
      {"1252 in Book", make_compound_file("Book", german), {"Übersicht", "Zwei"}, "Grüße 2.5 42 für"},
      {"932 in Book", make_compound_file("Book", japanese), {"表1"}, "契約書 ｱ"},
      {"BIFF5 in Workbook", make_compound_file("Workbook", german), {"Übersicht", "Zwei"}, "Grüße 2.5 42 für"},
      {"BIFF8 in Book", make_compound_file("Book", later), {"S1"}, "a b"},
      {"1252 as Excel 95 writes it", make_compound_file("Book", testing::excel95_book_1252(kExcel95SheetBof)),
       {"Übersicht", "Zwei"}, "Grüße 2.5 42 für"},
      {"932 as Excel 95 writes it", make_compound_file("Book", testing::excel95_book_932(kExcel95SheetBof)), {"表1"},
       "契約書 ｱ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto workbook = open_file(c.file);
    ASSERT_TRUE(workbook) << workbook.error().reason;
    EXPECT_EQ((*workbook)->sheet_names(), c.sheets);
    auto text = extract_workbook_text(**workbook);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

// An Excel 95 cell reads as the same cell of a later workbook, dates
// included, in either date system, whichever version its sheet's BOF says.
TEST(XlsWorkbook, Excel95CellsReadAsLaterOnes) {
  for (bool date1904 : {false, true}) {
    SCOPED_TRACE(date1904);
    std::vector<std::vector<CellValue>> values;
    std::vector<std::string> texts;
    for (auto [version, sheet_version] : {std::pair<uint16_t, uint16_t>{0x0600, 0x0600}, {0x0500, 0x0500},
                                          {0x0500, testing::kExcel95SheetBof}}) {
      SCOPED_TRACE(sheet_version);
      // XF 1 shows a date, XF 2 a date and time, XF 0 a number.
      std::string globals = testing::biff_xf(0, version) + testing::biff_xf(14, version) + testing::biff_xf(22, version);
      if (date1904) globals += testing::biff_record(0x0022, std::string("\1\0", 2));
      const std::string cells = testing::biff_number(0, 0, 45306, 1) + testing::biff_number(0, 1, 45306.75, 2) +
                                testing::biff_number(0, 2, 45306, 0);
      const std::string stream = testing::biff_workbook(version, globals, {{"S", cells}}, {}, sheet_version);
      auto workbook = open_file(testing::make_compound_file(version == 0x0500 ? "Book" : "Workbook", stream));
      ASSERT_TRUE(workbook);
      auto sheet = (*workbook)->read_sheet("S");
      ASSERT_TRUE(sheet);
      values.emplace_back();
      for (const SheetCell& cell : *sheet) values.back().push_back(cell.value);
      auto text = extract_workbook_text(**workbook);
      ASSERT_TRUE(text);
      texts.push_back(*text);
    }
    EXPECT_EQ(values[1], values[0]);
    EXPECT_EQ(values[2], values[0]);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
    ASSERT_EQ(values[0].size(), 3u);
    EXPECT_NE(values[0][0], values[0][2]) << "a date cell reads as a plain number";
  }
}

// The text of the workbook of `sheets` (see biff_workbook_of_sheets) with
// the extraction bound set to `limit`.
std::string text_under_limit(const std::vector<std::vector<std::string>>& sheets, uint16_t columns, uint64_t limit) {
  const std::string file = testing::make_compound_file("Workbook", testing::biff_workbook_of_sheets(sheets, columns));
  const uint64_t previous = set_extraction_limit_for_test(limit);
  auto workbook = read_xls_workbook({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  auto extracted = workbook ? extract_workbook_text(**workbook) : extract_failure("(not opened)");
  std::string text = extracted ? *extracted : extracted.error().reason;
  set_extraction_limit_for_test(previous);
  return text;
}

std::string joined(const std::vector<std::vector<std::string>>& sheets) {
  std::string out;
  for (const auto& sheet : sheets) {
    for (const std::string& text : sheet) out += (out.empty() ? "" : " ") + text;
  }
  return out;
}

// The bound holds what is parsed at once, the tables and one sheet's
// cells: neither the Workbook stream (no larger than the file) nor the
// cells of sheets already turned into text count against it.
TEST(XlsWorkbook, LargeOrdinaryWorkbooksAreReadWhole) {
  static constexpr const char* kWords[] = {"zażółć", "gęślą", "jaźń", "pełnomocnik", "świadek", "wierzyciel"};
  // As a spreadsheet program saves a table of Polish text: one sheet of 20
  // columns, every cell a distinct shared string in UTF-16, the stream
  // about half the text's cost in memory.
  std::vector<std::vector<std::string>> table(1);
  for (int i = 0; i < 2000; ++i) {
    std::string text = std::to_string(i);
    for (int k = 0; k < 12; ++k) text += fmt::format(" {}", kWords[(i + k * k) % 6]);
    table[0].push_back(std::move(text));
  }
  // As a library writes many short distinct strings: sheet after sheet, or
  // all in one sheet of 16 columns.
  std::vector<std::vector<std::string>> many(16);
  std::vector<std::vector<std::string>> one_sheet(1);
  for (int i = 0; i < 16 * 400; ++i) {
    many[static_cast<size_t>(i / 400)].push_back(fmt::format("item {:07} lorem ipsum", i));
    one_sheet[0].push_back(many[static_cast<size_t>(i / 400)].back());
  }
  struct Case {
    const char* name;
    const std::vector<std::vector<std::string>>& sheets;
    uint16_t columns;
  };
  const Case cases[] = {
      {"one sheet of long strings", table, 20},
      {"many sheets of short strings", many, 1},
      {"one sheet of short strings", one_sheet, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three times the text: room for the tables and one sheet's cells held
    // once, a cell of a shared string by its place in the table, not for
    // the stream, every sheet's cells, or a copy of each string besides.
    const std::string whole = joined(c.sheets);
    const std::string text = text_under_limit(c.sheets, c.columns, 3 * whole.size());
    EXPECT_EQ(text.size(), whole.size());
    EXPECT_TRUE(text == whole);
  }
}

// One long shared string in every cell of sheet after sheet: each sheet
// fits the bound, their text does not, and the text is refused as beyond
// it.
TEST(XlsWorkbook, RepeatedSharedStringsStopAtTheTextBound) {
  const std::vector<std::vector<std::string>> sheets(100, std::vector<std::string>(50, std::string(1000, 'w')));
  EXPECT_EQ(text_under_limit(sheets, 10, 1 << 20), "workbook text beyond the extraction bound");
}

// The bound holds what reading holds: the tables and one sheet's cells,
// each no more than it needs. A workbook whose tables and cells take the
// bound is read; one byte less, and its sheet is refused.
TEST(XlsWorkbook, ShortStringsPayWhatTheyHold) {
  std::vector<std::vector<std::string>> sheet(1);
  for (int i = 0; i < 1000; ++i) sheet[0].push_back(fmt::format("{:03}", i));
  // The sheet and its name; each string its text and its end; each cell
  // where its text lies.
  const uint64_t held = sizeof(detail::BiffSheet) + 2 + 1000 * (3 + sizeof(uint32_t)) +
                        1000 * sizeof(detail::BiffTextCell);
  EXPECT_EQ(text_under_limit(sheet, 10, held), joined(sheet));
  EXPECT_EQ(text_under_limit(sheet, 10, held - 1), "every sheet with text beyond the extraction bound");
}

// A sheet's data is read once, however many entries name it; records that
// entries share by nesting are walked again for each, and count against a
// bound of the records walked in all: beyond it the workbook is too large,
// never read for minutes. The same records in one sheet read under the
// same bound.
TEST(XlsWorkbook, SheetDataIsWalkedWithinABound) {
  std::string records;
  for (uint16_t row = 0; row < 10'000; ++row) records += testing::biff_blank(row, 0);
  records += testing::biff_number(10'000, 0, 1) + testing::biff_number(10'000, 1, 2);
  struct Case {
    const char* name;
    std::string stream;
    std::string text;  // or the failure's reason
  };
  const Case cases[] = {
      {"one sheet", testing::biff_workbook_of_one_sheet(1, records, false), "1 2"},
      {"a thousand entries naming it", testing::biff_workbook_of_one_sheet(1'000, records, false), "1 2"},
      {"two hundred entries nested", testing::biff_workbook_of_one_sheet(200, records, true),
       "every sheet with text beyond the extraction bound"},
  };
  // Four times the bound may be walked: a few walks of the records.
  const uint64_t previous = set_extraction_limit_for_test(64 << 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto workbook = open_file(testing::make_compound_file("Workbook", c.stream));
    ASSERT_TRUE(workbook) << workbook.error().reason;
    auto text = extract_workbook_text(**workbook);
    EXPECT_EQ(text ? *text : text.error().reason, c.text);
  }
  set_extraction_limit_for_test(previous);

  // Each entry after the first gives nothing, read cell by cell too.
  auto workbook =
      open_file(testing::make_compound_file("Workbook", testing::biff_workbook_of_one_sheet(3, records, false)));
  ASSERT_TRUE(workbook);
  EXPECT_EQ((*workbook)->sheet_names(), (std::vector<std::string>{"S1", "S2", "S3"}));
  std::vector<size_t> counts;
  for (const char* name : {"S1", "S2", "S3"}) {
    auto cells = (*workbook)->read_sheet(name);
    ASSERT_TRUE(cells);
    counts.push_back(cells->size());
  }
  EXPECT_EQ(counts, (std::vector<size_t>{2, 0, 0}));
}

TEST(XlsWorkbook, Failures) {
  auto workbook = read_xls_workbook(read_fixture("xls_two_sheets.xls"));
  ASSERT_TRUE(workbook);
  EXPECT_FALSE((*workbook)->read_sheet("Third"));

  EXPECT_FALSE(read_xls_workbook(read_fixture("doc_paragraphs.doc")));
  // BIFF4 and older are not compound files, nor read in one.
  const std::string biff4 = testing::biff_record(0x0409, std::string("\0\0\0\1\0\0", 6)) + testing::biff_record(0x000A, "");
  EXPECT_FALSE(open_file(testing::make_compound_file("Book", biff4)));
  EXPECT_FALSE(read_xls_workbook(read_fixture("pdf_two_pages.pdf")));
  EXPECT_FALSE(read_xls_workbook({}));
}

// What indexing makes of `file` saved as an .xls: its text, or
// "unreadable (<reason>)".
std::string indexed(std::string_view file) {
  quorlin::TempFolder folder;
  const std::string path = folder.join("book.xls");
  std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  ExtractOutcome outcome = extract_text(path);
  if (outcome.kind == ExtractOutcome::Kind::Text) return outcome.text;
  return fmt::format("{} ({})", outcome.kind == ExtractOutcome::Kind::Unreadable ? "unreadable" : "other",
                     outcome.reason);
}

std::string indexed(const std::vector<uint8_t>& file) { return indexed(std::string(file.begin(), file.end())); }

// An Excel 95 workbook stream and a later one, each of two sheets and over
// 1024 bytes, so that RC4 is keyed afresh within a record and the second
// sheet lies in a later block.
std::string excel95_stream_to_encrypt() {
  std::string notes;
  for (uint16_t row = 0; row < 24; ++row)
    notes += testing::biff5_label(row, 0, fmt::format("note {} on the pads and their resistors, row {}", row, row)) +
             testing::biff_number(row, 1, row * 2.5);
  return testing::biff_workbook(0x0500, testing::biff_code_page(1252),
                                {{"Notes", notes}, {"Zwei", testing::biff5_label(0, 0, "Gr\xFC\xDF" "e")}});
}

std::string later_stream_to_encrypt() {
  std::vector<std::string> notes;
  for (int row = 0; row < 40; ++row) notes.push_back(fmt::format("cell {} of the attenuator's notes", row));
  return testing::biff_workbook_of_sheets({notes, {"zażółć", "second sheet"}}, 2);
}

// Workbooks encrypted with Excel's default password read as they would
// unencrypted, in each of the ciphers Excel writes; with any other
// password they stay unreadable and say why.
TEST(XlsWorkbook, DefaultPasswordOpensEncryptedWorkbooks) {
  using testing::BiffEncryption;
  struct Case {
    const char* name;
    std::string stream;
    const char* last_word;  // of the first sheet
    BiffEncryption encryption;
    uint32_t key_bits = 128;
  };
  const std::string excel95 = excel95_stream_to_encrypt();
  const std::string later = later_stream_to_encrypt();
  const Case cases[] = {
      {"XOR, Excel 95", excel95, "row 23", BiffEncryption::Xor},
      {"XOR, Excel 97", later, "cell 39", BiffEncryption::Xor},
      {"RC4", later, "cell 39", BiffEncryption::Rc4},
      {"RC4 CryptoAPI", later, "cell 39", BiffEncryption::Rc4CryptoApi},
      {"RC4 CryptoAPI, 40-bit key", later, "cell 39", BiffEncryption::Rc4CryptoApi, 40},
      {"RC4 CryptoAPI, 56-bit key", later, "cell 39", BiffEncryption::Rc4CryptoApi, 56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = indexed(testing::make_compound_file("Workbook", c.stream));
    ASSERT_NE(plain.find(c.last_word), std::string::npos) << plain;
    EXPECT_EQ(indexed(testing::make_compound_file(
                  "Workbook", testing::encrypt_biff_stream(c.stream, c.encryption, testing::kExcelDefaultPassword,
                                                           c.key_bits))),
              plain);
    EXPECT_EQ(indexed(testing::make_compound_file(
                  "Workbook",
                  testing::encrypt_biff_stream(c.stream, c.encryption, testing::kOtherPassword, c.key_bits))),
              "unreadable (encrypted workbook)");
  }
}

// The FILEPASS record decides the cipher: one cut short, or of a kind
// Excel does not write, is damage.
TEST(XlsWorkbook, AFilepassCutOrOfAnUnknownKindIsDamage) {
  using testing::BiffEncryption;
  const std::string later = later_stream_to_encrypt();
  const std::string crypto_api =
      testing::encrypt_biff_stream(later, BiffEncryption::Rc4CryptoApi, testing::kExcelDefaultPassword);
  // The FILEPASS record follows the globals' BOF.
  const size_t filepass = testing::biff_bof(5).size();
  auto edited = [](std::string stream, size_t at, std::string_view bytes) {
    return stream.replace(at, bytes.size(), bytes);
  };
  auto with_filepass = [](uint16_t version, std::string_view data) {
    return testing::biff_workbook(version, testing::biff_record(0x002F, data), {{"S", testing::biff_number(0, 0, 1)}});
  };
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"Excel 95 XOR, cut", with_filepass(0x0500, "\x59\xB3"sv)},
      {"XOR, cut", with_filepass(0x0600, "\0\0\x59\xB3\x0A"sv)},
      {"RC4, cut", with_filepass(0x0600, std::string("\1\0\1\0\1\0", 6) + std::string(40, 'x'))},
      {"CryptoAPI header past the record", edited(crypto_api, filepass + 4 + 10, "\xFF\x0F"sv)},
      {"CryptoAPI of AES", edited(crypto_api, filepass + 4 + 22, "\x0E\x66"sv)},
      {"CryptoAPI of MD5", edited(crypto_api, filepass + 4 + 26, "\x03\x80"sv)},
      {"CryptoAPI of a 136-bit key", edited(crypto_api, filepass + 4 + 30, "\x88"sv)},
      {"unknown kind", with_filepass(0x0600, std::string("\2\0\1\0\1\0", 6) + std::string(48, 'x'))},
      {"unknown RC4 version", with_filepass(0x0600, std::string("\1\0\1\0\2\0", 6) + std::string(48, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indexed(testing::make_compound_file("Workbook", c.stream)), "unreadable (damaged workbook)");
  }
}

// Every unreadable .xls says why, as a Word file does.
TEST(XlsWorkbook, UnreadableWorkbooksNameTheirReason) {
  const std::string eof = testing::biff_record(0x000A, "");
  const std::string biff4 = testing::biff_record(0x0409, std::string("\0\0\x10\0\0\0", 6)) + eof;
  const std::string biff2 = testing::biff_record(0x0009, std::string("\2\0\x10\0", 4)) + eof;
  const std::string book = testing::make_compound_file("Workbook", later_stream_to_encrypt());
  std::string unknown_version = testing::biff_workbook_of_sheets({{"a"}}, 1);
  unknown_version[5] = 0x07;
  struct Case {
    const char* name;
    std::string file;
    std::string outcome;
  };
  const Case cases[] = {
      {"Excel 4.0 worksheet", biff4, "unreadable (workbook older than Excel 5.0)"},
      {"Excel 2.1 worksheet", biff2, "unreadable (workbook older than Excel 5.0)"},
      {"Excel 4.0 in a compound file", testing::make_compound_file("Book", biff4),
       "unreadable (workbook older than Excel 5.0)"},
      {"unknown BIFF version", testing::make_compound_file("Workbook", unknown_version),
       "unreadable (damaged workbook)"},
      {"no workbook stream", testing::make_compound_file("Sheet", later_stream_to_encrypt()),
       "unreadable (damaged workbook)"},
      {"cut compound file", book.substr(0, 5000), "unreadable (damaged workbook)"},
      {"plain text", "just text, not a workbook", "unreadable (damaged workbook)"},
      {"a package cut short", std::string("PK\x03\x04\x14\0\0\0", 8), "unreadable (damaged workbook)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(indexed(c.file), c.outcome);
  }
}

// Real workbooks that Excel and LibreOffice open without asking, one of
// each cipher, read; those that need a password stay unreadable.
TEST(XlsWorkbook, RealEncryptedWorkbooks) {
  const auto opened = testing::sample_dir() / "xls-default-password";
  struct Case {
    const char* name;
    std::vector<std::string> phrases;
  };
  const Case cases[] = {
      {"60284.xls", {"Metal Film Leaded resistors are usually OK up to 100 MHz", "PI PAD Attenuator"}},
      {"50833.xls", {"test cell value"}},
      {"pwtest3.xls", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = testing::read_file(opened / c.name);
    ASSERT_FALSE(bytes.empty());
    const std::string text = indexed(bytes);
    for (const std::string& phrase : c.phrases) EXPECT_NE(text.find(phrase), std::string::npos) << text;
  }
  EXPECT_EQ(indexed(testing::read_file(opened / "pwtest3.xls")), "x");
  for (const char* name : {"password.xls", "xor-encryption-abc.xls"}) {
    SCOPED_TRACE(name);
    const auto bytes = testing::read_file(testing::sample_dir() / "xls-real-password" / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(indexed(bytes), "unreadable (encrypted workbook)");
  }
}

}  // namespace
}  // namespace tarnwick
