#include "biff_reader.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>

#include "peak_memory.h"
#include "quorlin/common/utf8.h"
#include "xls_writer.h"

namespace tarnwick::detail {
namespace {

using namespace std::literals;
using Bytes = std::vector<uint8_t>;

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le32(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}; }
Bytes f64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Bytes out = le32(static_cast<uint32_t>(bits));
  Bytes high = le32(static_cast<uint32_t>(bits >> 32));
  out.insert(out.end(), high.begin(), high.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes latin(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes utf16(std::u16string_view s) {
  Bytes out;
  for (char16_t c : s) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
  return out;
}
Bytes record(uint16_t type, const Bytes& data) { return cat({le16(type), le16(static_cast<uint16_t>(data.size())), data}); }
Bytes bof(uint16_t kind, uint16_t version = 0x0600) { return record(0x0809, cat({le16(version), le16(kind), Bytes(12, 0)})); }
Bytes eof() { return record(0x000A, {}); }
Bytes cell(uint16_t row, uint16_t column, uint16_t xf = 15) { return cat({le16(row), le16(column), le16(xf)}); }
// A string with a u16 count and 8-bit characters.
Bytes narrow_string(std::string_view s) { return cat({le16(static_cast<uint16_t>(s.size())), {0x00}, latin(s)}); }

struct Sheet {
  std::string name;
  Bytes records;  // between the BOF and the EOF
  uint8_t kind = 0;
  uint16_t bof_kind = 0x0010;
};

// A workbook stream: globals with one BOUNDSHEET per sheet, then the sheets.
Bytes workbook(const Bytes& globals_records, const std::vector<Sheet>& sheets) {
  size_t globals_size = bof(5).size() + globals_records.size() + eof().size();
  for (const auto& s : sheets) globals_size += 4 + 8 + s.name.size();
  Bytes stream = cat({bof(5), globals_records});
  Bytes bodies;
  for (const auto& s : sheets) {
    uint32_t offset = static_cast<uint32_t>(globals_size + bodies.size());
    Bytes name = cat({{static_cast<uint8_t>(s.name.size()), 0x00}, latin(s.name)});
    stream = cat({stream, record(0x0085, cat({le32(offset), {0x00, s.kind}, name}))});
    bodies = cat({bodies, bof(s.bof_kind), s.records, eof()});
  }
  return cat({stream, eof(), bodies});
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An Excel 95 workbook stream (see testing::biff_workbook).
Bytes excel95(std::string_view globals, const std::vector<testing::BiffSheetRecords>& sheets,
              std::string_view trailer = {}) {
  return bytes_of(testing::biff_workbook(0x0500, globals, sheets, trailer));
}

// The Shift-JIS bytes of a few words, as an Excel 95 workbook of code page
// 932 holds them. The second byte of 表 is a backslash.
constexpr std::string_view kContractSjis = "\x8C\x5F\x96\xF1\x8F\x91";  // 契約書
constexpr std::string_view kJapaneseSjis = "\x93\xFA\x96\x7B\x8C\xEA";  // 日本語
constexpr std::string_view kTableOneSjis = "\x95\x5C\x31";                 // 表1

std::vector<BiffCell> cells_of(const Bytes& stream, size_t sheet = 0) {
  auto globals = read_biff_globals(stream);
  EXPECT_TRUE(globals);
  if (!globals || sheet >= globals->sheets.size()) return {};
  auto cells = read_biff_sheet(stream, *globals, globals->sheets[sheet].offset);
  EXPECT_TRUE(cells);
  return cells ? *cells : std::vector<BiffCell>{};
}

std::vector<std::string> strings_of(const BiffGlobals& globals) {
  std::vector<std::string> out;
  for (size_t i = 0; i < globals.strings.size(); ++i) out.emplace_back(globals.strings[i]);
  return out;
}

TEST(BiffGlobals, SharedStringsAcrossContinueRecords) {
  // String 2's characters switch from 8-bit to UTF-16 at the seam; string
  // 3's rich runs and string 4's phonetic block straddle seams, which carry
  // no flags byte.
  Bytes sst = cat({le32(9), le32(4), narrow_string("plain"), le16(5), {0x00}, latin("abc")});
  Bytes continue1 = cat({{0x01}, utf16(u"дe"), le16(4), {0x08}, le16(2), latin("rich"), Bytes(5, 0xEE)});
  Bytes continue2 = cat({Bytes(3, 0xEE), le16(3), {0x05}, le32(6), utf16(u"ふりが"), Bytes(6, 0xDD)});
  Bytes stream = workbook(cat({record(0x00FC, sst), record(0x003C, continue1), record(0x003C, continue2)}), {});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  EXPECT_EQ(strings_of(*globals), (std::vector<std::string>{"plain", "abcдe", "rich", "ふりが"}));
}

TEST(BiffGlobals, SharedStringCountIsNotTrusted) {
  Bytes sst = cat({le32(0xFFFFFFFF), le32(0xFFFFFFFF), narrow_string("one"), narrow_string("two"), le16(50), {0x00}, latin("cut")});
  auto globals = read_biff_globals(workbook(record(0x00FC, sst), {}));
  ASSERT_TRUE(globals);
  EXPECT_EQ(strings_of(*globals), (std::vector<std::string>{"one", "two"}));
}

// Uses `limit` as the extraction bound while it runs `work`.
template <typename Work>
auto under_limit(uint64_t limit, Work work) {
  uint64_t previous = set_extraction_limit_for_test(limit);
  auto result = work();
  set_extraction_limit_for_test(previous);
  return result;
}

// Records of three or four bytes would otherwise build tables of 16 to 40
// bytes an item: a file at the size limit, hundreds of megabytes.
TEST(BiffGlobals, EveryTableItemPaysItsPlace) {
  auto repeated = [](size_t n, const Bytes& piece) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
  };
  const Bytes empty_string = cat({le16(0), {0x00}});
  const Bytes sst_head = cat({le32(1000), le32(1000)});
  Bytes one_record_each = record(0x00FC, sst_head);
  for (int i = 0; i < 1000; ++i) one_record_each = cat({one_record_each, record(0x003C, empty_string)});
  std::vector<Sheet> sheets(100, Sheet{"S", {}});
  std::string excel95_formats;
  for (int i = 0; i < 100; ++i) excel95_formats += testing::biff_record(0x041E, "\xA4\x00\x02\xE9\xE9"sv);
  struct Case {
    const char* name;
    Bytes stream;
    uint64_t cost;
  };
  const Case cases[] = {
      {"empty shared strings", workbook(record(0x00FC, cat({sst_head, repeated(1000, empty_string)})), {}),
       1000 * BiffStrings::kEntryCost},
      {"shared strings with text", workbook(record(0x00FC, cat({le32(100), le32(100), repeated(100, narrow_string("abc"))})), {}),
       100 * (BiffStrings::kEntryCost + 3)},
      {"a continue record per string", workbook(one_record_each, {}),
       1000 * (sizeof(std::span<const uint8_t>) + BiffStrings::kEntryCost)},
      // Each sheet besides its place in the order of offsets while repeats
      // are found.
      {"sheets", workbook({}, sheets), 100 * (sizeof(BiffSheet) + 1 + sizeof(uint32_t))},
      {"formats", workbook(repeated(100, record(0x041E, cat({le16(164), narrow_string("0.0")}))), {}),
       100 * (sizeof(std::pair<uint16_t, std::string>) + 3)},
      {"cell formats", workbook(repeated(100, record(0x00E0, cat({le16(0), le16(14)}))), {}), 100 * sizeof(uint16_t)},
      // A name or format pays its text as read: "é" is one byte in 1252.
      {"Excel 95 sheets", excel95(testing::biff_code_page(1252), std::vector<testing::BiffSheetRecords>(100, {"\xE9", ""})),
       100 * (sizeof(BiffSheet) + 2 + sizeof(uint32_t))},
      {"Excel 95 formats", excel95(excel95_formats, {}),
       100 * (sizeof(std::pair<uint16_t, std::string>) + 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(under_limit(c.cost - 1, [&] { return read_biff_globals(c.stream); }));
    EXPECT_TRUE(under_limit(c.cost, [&] { return read_biff_globals(c.stream); }));
  }
}

TEST(BiffGlobals, SheetsFormatsAndEncryption) {
  Bytes records = cat({record(0x041E, cat({le16(164), narrow_string("yyyy-mm-dd")})),
                       record(0x00E0, cat({le16(0), le16(14), Bytes(16, 0)})),
                       record(0x00E0, cat({le16(0), le16(164), Bytes(16, 0)})), record(0x0022, le16(1))});
  auto globals = read_biff_globals(workbook(records, {{"Alpha", {}}, {"Beta", {}, 2, 0x0020}}));
  ASSERT_TRUE(globals);
  ASSERT_EQ(globals->sheets.size(), 2u);
  EXPECT_EQ(globals->sheets[0].name, "Alpha");
  EXPECT_EQ(globals->sheets[1].name, "Beta");
  EXPECT_EQ(globals->sheets[1].kind, 2);
  EXPECT_EQ(globals->xf_formats, (std::vector<uint16_t>{14, 164}));
  ASSERT_EQ(globals->formats.size(), 1u);
  EXPECT_EQ(globals->formats[0], (std::pair<uint16_t, std::string>{164, "yyyy-mm-dd"}));
  EXPECT_TRUE(globals->date1904);

  struct Case {
    const char* name;
    Bytes stream;
  };
  const Case refused[] = {
      {"encrypted", workbook(record(0x002F, Bytes(54, 0)), {})},
      {"encrypted Excel 95", excel95(testing::biff_record(0x002F, std::string(6, '\0')), {})},
      {"BIFF4", cat({record(0x0409, cat({le16(0), le16(0x0100), le16(0)})), eof()})},
      {"unknown BIFF version", cat({bof(5, 0x0700), eof()})},
      {"worksheet first", cat({bof(0x10), eof()})},
      {"no BOF", cat({eof(), bof(5)})},
      {"empty", {}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_biff_globals(c.stream));
  }
}

TEST(BiffGlobals, Excel95Globals) {
  using testing::biff_record;
  const std::string records = biff_record(0x041E, "\xA4\x00\x0A" "dd.mm.yyyy"sv) + testing::biff_xf(14, 0x0500) +
                              testing::biff_xf(164, 0x0500) + biff_record(0x0022, std::string("\1\0", 2));
  auto globals = read_biff_globals(excel95(records, {{"Erste", ""}, {"Zweite", ""}}));
  ASSERT_TRUE(globals);
  ASSERT_EQ(globals->sheets.size(), 2u);
  EXPECT_EQ(globals->sheets[0].name, "Erste");
  EXPECT_EQ(globals->sheets[1].name, "Zweite");
  EXPECT_EQ(globals->xf_formats, (std::vector<uint16_t>{14, 164}));
  ASSERT_EQ(globals->formats.size(), 1u);
  EXPECT_EQ(globals->formats[0], (std::pair<uint16_t, std::string>{164, "dd.mm.yyyy"}));
  EXPECT_TRUE(globals->date1904);
}

// The CODEPAGE record names the page of every string, those before it
// included; without one, or of a page not read, the strings are 1252.
TEST(BiffGlobals, Excel95CodePage) {
  using testing::biff_code_page;
  struct Case {
    const char* name;
    std::string before;  // the globals before the sheets
    std::string after;   // and after them
    std::string sheet_name;
    uint16_t page;
    std::string text;
  };
  const Case cases[] = {
      {"1252", biff_code_page(1252), "", "\xDC" "bersicht", 1252, "Übersicht"},
      {"932", biff_code_page(932), "", std::string(kTableOneSjis), 932, "表1"},
      {"932 after the sheets", "", biff_code_page(932), std::string(kTableOneSjis), 932, "表1"},
      {"no record", "", "", "\xDC" "bersicht", 1252, "Übersicht"},
      {"an unknown page", biff_code_page(1234), "", "\xDC" "bersicht", 1252, "Übersicht"},
      {"UTF-16", biff_code_page(1200), "", std::string("a\0\xE9\0", 4), 1200, "aé"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto globals = read_biff_globals(excel95(c.before, {{c.sheet_name, ""}}, c.after));
    ASSERT_TRUE(globals);
    ASSERT_TRUE(globals->code_page);
    EXPECT_EQ(globals->code_page->page(), c.page);
    ASSERT_EQ(globals->sheets.size(), 1u);
    EXPECT_EQ(globals->sheets[0].name, c.text);
  }
}

// Numbers compare by their bits, so that -0.0 is not 0.0.
bool same(const BiffValue& a, const BiffValue& b) {
  auto* x = std::get_if<BiffNumber>(&a);
  auto* y = std::get_if<BiffNumber>(&b);
  if (x && y) return std::memcmp(&x->value, &y->value, 8) == 0 && x->xf == y->xf;
  return a == b;
}

void expect_cells(const std::vector<BiffCell>& got, const std::vector<BiffCell>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].row, want[i].row);
    EXPECT_EQ(got[i].column, want[i].column);
    EXPECT_TRUE(same(got[i].value, want[i].value));
  }
}

TEST(BiffSheet, CellRecords) {
  Bytes sst = cat({le32(1), le32(1), narrow_string("shared")});
  Bytes formula_tail = Bytes(6, 0);  // flags, cache, no parsed formula
  Bytes records = cat({
      record(0x0203, cat({cell(0, 0, 21), f64(2.5)})),
      record(0x027E, cat({cell(0, 1), le32((7u << 2) | 2)})),
      record(0x00BD, cat({le16(1), le16(2), le16(16), le32((314u << 2) | 3), le16(17), le32(0x3FF00000), le16(3)})),
      record(0x00FD, cat({cell(2, 0), le32(0)})),
      record(0x00FD, cat({cell(2, 1), le32(9)})),  // no such shared string: no cell
      record(0x0204, cat({cell(2, 2), le16(2), {0x01}, utf16(u"ж€")})),
      record(0x0205, cat({cell(3, 0), {0x01, 0x00}})),
      record(0x0205, cat({cell(3, 1), {0x07, 0x01}})),
      record(0x0201, cell(3, 2)),  // BLANK
      record(0x0006, cat({cell(4, 0, 20), f64(-0.0), formula_tail})),
      record(0x0006, cat({cell(4, 1), {0x01, 0, 0x00, 0, 0, 0, 0xFF, 0xFF}, formula_tail})),
      record(0x0006, cat({cell(4, 2), {0x02, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}, formula_tail})),
      record(0x0006, cat({cell(4, 3), {0x00, 0, 0, 0, 0, 0, 0xFF, 0xFF}, formula_tail})),
      record(0x04BC, Bytes(8, 0)),  // a shared formula between the FORMULA and its STRING
      record(0x0207, cat({le16(5), {0x00}, latin("for")})),
      record(0x003C, cat({{0x01}, utf16(u"mé")})),
      record(0x0006, cat({cell(4, 4), {0x03, 0, 0, 0, 0, 0, 0xFF, 0xFF}, formula_tail})),  // empty text
      record(0x0207, narrow_string("stray")),  // no formula waits for it
  });
  Bytes stream = workbook(record(0x00FC, sst), {{"S", records}});
  expect_cells(cells_of(stream), {
                                     {0, 0, BiffNumber{2.5, 21}},
                                     {0, 1, BiffNumber{7.0, 15}},
                                     {1, 2, BiffNumber{3.14, 16}},
                                     {1, 3, BiffNumber{1.0, 17}},
                                     {2, 0, std::string("shared")},
                                     {2, 2, std::string("ж€")},
                                     {3, 0, true},
                                     {3, 1, BiffError{0x07}},
                                     {4, 0, BiffNumber{-0.0, 20}},
                                     {4, 1, false},
                                     {4, 2, BiffError{0x2A}},
                                     {4, 3, std::string("formé")},
                                 });
}

TEST(BiffSheet, RkNumbers) {
  struct Case {
    uint32_t rk;
    double value;
  };
  const Case cases[] = {
      {(5u << 2) | 2, 5.0},
      {(static_cast<uint32_t>(-3) << 2) | 2, -3.0},
      {(12345u << 2) | 3, 123.45},
      {0x3FF00000, 1.0},
      {0x3FF00000 | 1, 0.01},
      {0xC0040000, -2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rk);
    auto cells = cells_of(workbook({}, {{"S", record(0x027E, cat({cell(0, 0), le32(c.rk)}))}}));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(std::get<BiffNumber>(cells[0].value).value, c.value);
  }
}

TEST(BiffSheet, OrderNestingAndDamage) {
  auto number = [](uint16_t row, uint16_t column, double v) { return record(0x0203, cat({cell(row, column), f64(v)})); };
  // Records out of order are sorted; of two for one position the last wins;
  // an embedded chart's records are not the sheet's.
  Bytes records = cat({number(1, 0, 3), number(0, 1, 2), number(0, 0, 1), number(0, 1, 9), bof(0x20),
                       number(0, 5, 99), eof(), number(1, 1, 4)});
  auto cells = cells_of(workbook({}, {{"S", records}}));
  std::vector<double> values;
  for (const auto& c : cells) values.push_back(std::get<BiffNumber>(c.value).value);
  EXPECT_EQ(values, (std::vector<double>{1, 9, 3, 4}));

  // A chart sheet has no cells; a sheet cut before its EOF keeps what it had;
  // a record cut by the end of the stream ends the sheet.
  Bytes chart = workbook({}, {{"C", number(0, 0, 1), 2, 0x0020}});
  EXPECT_TRUE(cells_of(chart).empty());
  Bytes cut = workbook({}, {{"S", number(0, 0, 1)}});
  cut.resize(cut.size() - 4);
  EXPECT_EQ(cells_of(cut).size(), 1u);
  Bytes torn = workbook({}, {{"S", number(0, 0, 1)}});
  torn.resize(torn.size() - 7);
  EXPECT_TRUE(cells_of(torn).empty());

  // A sheet whose offset leads nowhere fails alone.
  Bytes stream = workbook({}, {{"S", number(0, 0, 1)}});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  EXPECT_FALSE(read_biff_sheet(stream, *globals, static_cast<uint32_t>(stream.size())));
  EXPECT_FALSE(read_biff_sheet(stream, *globals, 0xFFFFFFF0));
  EXPECT_FALSE(read_biff_sheet(stream, *globals, globals->sheets[0].offset + 4));
  EXPECT_TRUE(read_biff_sheet(stream, *globals, globals->sheets[0].offset));
}

// Multiple-value records spend six bytes on a number cell: without a cost
// per cell, a file at the size limit would hold ten million of them.
TEST(BiffSheet, TinyCellsCountAgainstTheBound) {
  Bytes pairs;
  for (int i = 0; i < 200; ++i) pairs = cat({pairs, le16(15), le32(0x3FF00000)});
  Bytes records;
  for (uint16_t row = 0; row < 10; ++row) records = cat({records, record(0x00BD, cat({le16(row), le16(0), pairs, le16(199)}))});
  Bytes stream = workbook({}, {{"S", records}});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  const size_t cost = 2000 * sizeof(BiffCell);
  EXPECT_FALSE(read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost - 1));
  auto cells = read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost);
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->size(), 2000u);
}

// Empty CONTINUE records after a LABEL cost four bytes of the file and a
// place in the list of the string's parts each.
TEST(BiffSheet, ContinueRecordsPayTheirPlace) {
  Bytes records = record(0x0204, cat({cell(0, 0), narrow_string("abc")}));
  for (int i = 0; i < 1000; ++i) records = cat({records, record(0x003C, {})});
  Bytes stream = workbook({}, {{"S", records}});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  const size_t cost = sizeof(BiffCell) + 3 + 1000 * sizeof(std::span<const uint8_t>);
  EXPECT_FALSE(read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost - 1));
  auto cells = read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost);
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 1u);
  EXPECT_EQ(std::get<std::string>(cells->front().value), "abc");
}

TEST(BiffSheet, SharedStringsCannotMultiplyTextWithoutBound) {
  Bytes sst = cat({le32(3), le32(1), narrow_string("ten chars!")});
  Bytes records;
  for (uint16_t row = 0; row < 3; ++row) records = cat({records, record(0x00FD, cat({cell(row, 0), le32(0)}))});
  Bytes stream = workbook(record(0x00FC, sst), {{"S", records}});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  // Each cell costs its place in memory and its text.
  const size_t cost = 3 * sizeof(BiffCell) + 30;
  EXPECT_FALSE(read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost - 1));
  auto cells = read_biff_sheet(stream, *globals, globals->sheets[0].offset, cost);
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->size(), 3u);
}

// The records of every kind of cell in an Excel 95 workbook of code page
// 932, and the cells they hold.
struct Excel95Sheet {
  Bytes stream;
  std::vector<BiffCell> cells;
};

Excel95Sheet excel95_sheet() {
  Bytes formula_tail(6, 0);
  Bytes records = cat({
      bytes_of(testing::biff5_label(0, 0, kContractSjis)),
      // RSTRING: the string, then its formatting runs
      record(0x00D6, cat({cell(0, 1), bytes_of(testing::biff5_string(kJapaneseSjis)), {0x01}, Bytes(2, 0)})),
      record(0x0203, cat({cell(1, 0, 21), f64(2.5)})),
      record(0x027E, cat({cell(1, 1), le32((7u << 2) | 2)})),
      record(0x00BD, cat({le16(2), le16(0), le16(16), le32((314u << 2) | 3), le16(17), le32(0x3FF00000), le16(1)})),
      record(0x0205, cat({cell(3, 0), {0x01, 0x00}})),
      record(0x0205, cat({cell(3, 1), {0x2A, 0x01}})),
      record(0x0006, cat({cell(4, 0, 20), f64(-1.5), formula_tail})),
      record(0x0006, cat({cell(4, 1), {0x00, 0, 0, 0, 0, 0, 0xFF, 0xFF}, formula_tail})),
      record(0x0207, bytes_of(testing::biff5_string(kTableOneSjis))),
      // A seam inside a character of two bytes, and no flags byte after it.
      record(0x0204, cat({cell(5, 0), le16(6), latin(kContractSjis.substr(0, 1))})),
      record(0x003C, latin(kContractSjis.substr(1))),
  });
  Bytes stream =
      excel95(testing::biff_code_page(932), {{std::string(kTableOneSjis), std::string(records.begin(), records.end())}});
  return {stream,
          {
              {0, 0, std::string("契約書")},
              {0, 1, std::string("日本語")},
              {1, 0, BiffNumber{2.5, 21}},
              {1, 1, BiffNumber{7.0, 15}},
              {2, 0, BiffNumber{3.14, 16}},
              {2, 1, BiffNumber{1.0, 17}},
              {3, 0, true},
              {3, 1, BiffError{0x2A}},
              {4, 0, BiffNumber{-1.5, 20}},
              {4, 1, std::string("表1")},
              {5, 0, std::string("契約書")},
          }};
}

TEST(BiffSheet, Excel95CellRecords) {
  const Excel95Sheet sheet = excel95_sheet();
  expect_cells(cells_of(sheet.stream), sheet.cells);
}

// A string pays its text as it is held, in UTF-8: a kanji takes two bytes
// of the file and three of memory.
TEST(BiffSheet, Excel95LabelsPayTheirText) {
  Bytes records;
  for (uint16_t row = 0; row < 3; ++row) records = cat({records, bytes_of(testing::biff5_label(row, 0, kContractSjis))});
  const Bytes stream = excel95(testing::biff_code_page(932), {{"S", std::string(records.begin(), records.end())}});
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  const uint32_t offset = globals->sheets[0].offset;
  const std::function<std::string(const BiffValue&)> text_of = [](const BiffValue& v) { return std::get<std::string>(v); };
  struct Case {
    const char* name;
    uint64_t cost;
    std::function<bool(uint64_t)> read;
  };
  const Case cases[] = {
      {"cells", 3 * (sizeof(BiffCell) + 9),
       [&](uint64_t cost) { return read_biff_sheet(stream, *globals, offset, cost).has_value(); }},
      {"text", 3 * (sizeof(BiffTextCell) + 9),
       [&](uint64_t cost) { return read_biff_sheet_text(stream, *globals, offset, cost, text_of).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.read(c.cost - 1));
    EXPECT_TRUE(c.read(c.cost));
  }
}

// A stream cut anywhere fails, or gives the sheets and cells that lie
// before the cut, as they were.
TEST(BiffSheet, Excel95StreamCutAnywhere) {
  const Excel95Sheet sheet = excel95_sheet();
  size_t cuts_with_cells = 0;
  for (size_t length = 0; length < sheet.stream.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(sheet.stream.begin(), sheet.stream.begin() + static_cast<ptrdiff_t>(length));
    auto globals = read_biff_globals(cut);
    if (!globals) continue;
    ASSERT_LE(globals->sheets.size(), 1u);
    if (globals->sheets.empty()) continue;
    EXPECT_EQ(globals->sheets[0].name, "表1");
    auto cells = read_biff_sheet(cut, *globals, globals->sheets[0].offset);
    if (!cells) continue;
    ASSERT_LE(cells->size(), sheet.cells.size());
    expect_cells(*cells, std::vector<BiffCell>(sheet.cells.begin(), sheet.cells.begin() + static_cast<ptrdiff_t>(cells->size())));
    if (!cells->empty()) ++cuts_with_cells;
  }
  EXPECT_GT(cuts_with_cells, 100u);
}

// A workbook stream of `strings` shared strings of three letters, and two
// sheets of `cells` cells 256 to a row: one shows each string in turn, the
// other holds a number in each. Written byte by byte: millions of records.
Bytes short_strings_and_numbers(uint32_t strings, uint32_t cells) {
  auto put16 = [](Bytes& out, uint16_t v) { out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); };
  auto put32 = [&](Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
  };
  Bytes globals;
  Bytes data;
  put32(data, strings);
  put32(data, strings);
  uint16_t type = 0x00FC;
  auto flush = [&] {
    put16(globals, type);
    put16(globals, static_cast<uint16_t>(data.size()));
    globals.insert(globals.end(), data.begin(), data.end());
    type = 0x003C;
    data.clear();
  };
  for (uint32_t i = 0; i < strings; ++i) {
    if (data.size() + 6 > 8224) flush();
    data.insert(data.end(), {3, 0, 0, static_cast<uint8_t>('a' + i % 26), static_cast<uint8_t>('a' + i / 26 % 26),
                             static_cast<uint8_t>('a' + i / 676 % 26)});
  }
  flush();
  Bytes labels;
  Bytes numbers;
  for (uint32_t i = 0; i < cells; ++i) {
    for (auto [out, type_and_value] : {std::pair{&labels, std::pair<uint16_t, uint32_t>{0x00FD, i}},
                                       std::pair{&numbers, std::pair<uint16_t, uint32_t>{0x027E, i << 2 | 2}}}) {
      put16(*out, type_and_value.first);
      put16(*out, 10);
      put16(*out, static_cast<uint16_t>(i / 256));
      put16(*out, static_cast<uint16_t>(i % 256));
      put16(*out, 15);
      put32(*out, type_and_value.second);
    }
  }
  return workbook(globals, {{"labels", labels}, {"numbers", numbers}});
}

// What reading holds at its peak is what it paid for. Grown as they were
// read, the list of a table's ends held half again what the table paid,
// and a sheet's cells three times theirs while their list moved; so did
// the text of cells that are not shared strings.
TEST(BiffReading, HoldsWhatItPays) {
  // Just past powers of two: a list grown as read has just doubled.
  constexpr uint32_t kStrings = 2'100'000;
  constexpr uint32_t kCells = 600'000;
  const Bytes stream = short_strings_and_numbers(kStrings, kCells);
  auto globals = read_biff_globals(stream);
  ASSERT_TRUE(globals);
  ASSERT_EQ(globals->strings.size(), kStrings);
  const std::function<std::string(const BiffValue&)> eight_chars = [](const BiffValue&) { return "12345678"; };
  // An Excel 95 sheet of labels "été" in 1252: three bytes each, five in
  // UTF-8.
  std::string labels;
  for (uint32_t i = 0; i < kCells; ++i) {
    labels += testing::biff5_label(static_cast<uint16_t>(i / 256), static_cast<uint16_t>(i % 256), "\xE9t\xE9");
  }
  const Bytes labels_stream = excel95(testing::biff_code_page(1252), {{"labels", labels}});
  std::string().swap(labels);
  auto excel95_globals = read_biff_globals(labels_stream);
  ASSERT_TRUE(excel95_globals);
  const std::function<std::string(const BiffValue&)> own_text = [](const BiffValue& v) { return std::get<std::string>(v); };
  struct Case {
    const char* name;
    uint64_t paid;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"the shared strings", globals->cost, [&] { (void)read_biff_globals(stream); }},
      {"a sheet of shared strings", kCells * sizeof(BiffTextCell),
       [&] { (void)read_biff_sheet_text(stream, *globals, globals->sheets[0].offset, 1 << 30, eight_chars); }},
      {"a sheet of numbers", kCells * (sizeof(BiffTextCell) + 8),
       [&] { (void)read_biff_sheet_text(stream, *globals, globals->sheets[1].offset, 1 << 30, eight_chars); }},
      {"an Excel 95 sheet of labels", kCells * (sizeof(BiffTextCell) + 5),
       [&] {
         (void)read_biff_sheet_text(labels_stream, *excel95_globals, excel95_globals->sheets[0].offset, 1 << 30, own_text);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Freed pages that the allocator kept would hide what the child takes.
    ::malloc_trim(0);
    const double held_mib = testing::peak_growth_mib(c.read);
    EXPECT_LE(held_mib, static_cast<double>(c.paid) / (1 << 20) * 1.1 + 3);
  }
}

}  // namespace
}  // namespace tarnwick::detail
