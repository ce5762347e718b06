#include "doc_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cfb_test_support.h"
#include "tarnwick/indexing/legacy_formats.h"
#include "word6_writer.h"

namespace tarnwick::detail {
namespace {

using testing::CfbMap;
using testing::read_fixture;
using testing::Word6Document;

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Documents written by LibreOffice (fixtures/office_sources) and, in Word
// 6.0 and 95, by Word (samples/README.md beside the repository).
TEST(WordText, RealDocuments) {
  struct Case {
    std::filesystem::path file;
    std::string text;
  };
  const auto fixtures = testing::fixture_dir();
  const auto samples = testing::sample_dir() / "word6-95";
  const Case cases[] = {
      {fixtures / "doc_paragraphs.doc", "Hello world\nSecond line\n"},
      {fixtures / "doc_unicode.doc", "Grüße Привет 日本 € 𝄞\n"},
      // cells end in a tab, and a row's end mark adds one more
      {fixtures / "doc_table.doc", "Before\nalpha\tbeta\t\tgamma\tdelta\t\tAfter\n"},
      // a hyperlink is a field: its instructions (the address) are dropped
      {fixtures / "doc_field.doc", "See the example site today\n"},
      {samples / "Word6.doc", "The quick brown fox jumps over the lazy dog\n"},
      // a section break is a page break
      {samples / "Word6_sections.doc", "This is a test.\n\n\nThis is a new section.\n\n\n"},
      {samples / "Word95.doc",
       "The quick brown fox jumps over the lazy dog\n\nParagraph 2\n\nParagraph 3. Has some RED text and some BLUE "
       "BOLD text in it.\n\nLast (4th) paragraph.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(std::filesystem::exists(c.file));
    auto text = extract_doc(testing::read_file(c.file));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
}

TEST(WordText, Word6And95Documents) {
  struct Case {
    const char* name;
    Word6Document document;
    std::string text;
  };
  auto whole = [](uint16_t lid, std::string main) {
    Word6Document d;
    d.lid = lid;
    d.main = std::move(main);
    return d;
  };
  auto fast_saved = [](uint16_t lid, std::vector<std::string> pieces) {
    Word6Document d;
    d.fib_version = 104;
    d.lid = lid;
    d.main = "stale text of the last whole save\r";
    d.pieces = std::move(pieces);
    return d;
  };
  Word6Document with_notes = whole(0x0409, "Lease of 12 Harbour Road\rTenant: Smith\x02\r");
  with_notes.other_stories = "footnote: see the schedule\r";
  Word6Document mac = whole(0x0409, "caf\x8E au lait\r");
  mac.chse = 256;
  const Case cases[] = {
      {"saved whole: the main story only", with_notes, "Lease of 12 Harbour Road\nTenant: Smith\n"},
      {"1252", whole(0x0407, "Gr\xFC\xDF" "e \x84Miete\x93 \x80"), "Grüße „Miete“ €"},
      {"Russian is 1251", whole(0x0419, "\xC4\xEE\xE3\xEE\xE2\xEE\xF0 \xE0\xF0\xE5\xED\xE4\xFB"),
       "Договор аренды"},
      {"Serbian in Cyrillic is 1251", whole(0x0C1A, "\xD1\xF0\xE1"), "Срб"},
      {"Croatian is 1250", whole(0x041A, "\x9A\xE8"), "šč"},
      {"Polish is 1250", whole(0x0415, "\xB3\xF3" "d\x9F"), "łódź"},
      {"Greek is 1253", whole(0x0408, "\xD3\xF5\xEC\xE2\xFC\xEB\xE1\xE9\xEF"), "Συμβόλαιο"},
      {"Japanese is Shift-JIS, whose trail byte may be a backslash",
       whole(0x0411, "\x8C\x5F\x96\xF1\x8F\x91 \x95\x5C\r"), "契約書 表\n"},
      {"Chinese of Taiwan is Big5", whole(0x0404, "\xA4\xA4\xA4\xE5"), "中文"},
      {"Chinese of China is GBK", whole(0x0804, "\xD6\xD0\xCE\xC4"), "中文"},
      {"Mac Roman", mac, "café au lait\n"},
      {"fast-saved: pieces in text order, fields and marks as in Word 97",
       fast_saved(0x0409, {"Dear Sir,\r", "the \x13 MERGEFIELD sum \x14\xA3" "500\x15 deposit", " is due.\r",
                           "a\x07" "b\x07\x07"}),
       "Dear Sir,\nthe £500 deposit is due.\na\tb\t\t"},
      {"fast-saved in 1251", fast_saved(0x0419, {"\xC4\xEE\xE3", "\xEE\xE2\xEE\xF0\r"}), "Договор\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract_doc(bytes_of(testing::word6_file(c.document)));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
}

// ooo17498-1.doc as LibreOffice reads it.
constexpr std::string_view kJapaneseSampleText =
    "管理組合役員各位\n\n理事会開催のお知らせ\n\n\n2001/9/2\n505号室　小野\n\n"
    "予定通り9月9日 19時より管理組合理事会を開催しますので"
    "みなさんご参集ください。"
    "東急コミュニティさんのほうで新しい管理費収納システムを"
    "導入されるとのことで、"
    "変更点についてご説明を頂く予定にしています。\n\n"
    "場所は前回と同じくコミュニティセンターの第２会議室（洋室）です。\n\n"
    "よろしくお願いします。\n\n以上\n\n";

// Far East editions' documents (samples/README.md beside the repository),
// each as LibreOffice reads it: Bug51944.doc, fast-saved twice, holds in its
// pieces a text that replaced the one saved whole.
TEST(WordText, FarEastRealDocuments) {
  const auto samples = testing::sample_dir() / "word6-95-fareast";
  auto japanese = extract_doc(testing::read_file(samples / "ooo17498-1.doc"));
  ASSERT_TRUE(japanese) << japanese.error().reason;
  EXPECT_EQ(*japanese, kJapaneseSampleText);

  auto fax = extract_doc(testing::read_file(samples / "Bug51944.doc"));
  ASSERT_TRUE(fax) << fax.error().reason;
  EXPECT_TRUE(fax->starts_with("\n\n\nBy Post and Fax (5555 5555)\n"));
  for (const char* passage : {"Many thanks for xxxxxx’x block2xxxx to", "xxxxx59-55 xxxxx block5",
                              "Both xxxxxxxx xxxx the xxxxxxxxx’x xxxx.", "Yours faithfully,\nFor and on xxxxxx xx\n"}) {
    EXPECT_NE(fax->find(passage), std::string::npos) << passage;
  }
  EXPECT_EQ(fax->find("FACSIMILE"), std::string::npos);
  // as many words as LibreOffice's text has, between white space
  size_t words = 0;
  bool in_word = false;
  for (char c : *fax) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    words += !space && !in_word;
    in_word = !space;
  }
  EXPECT_EQ(words, 520u);
}

// ooo17498-1.doc with its fonts' character sets changed, as LibreOffice
// reads the same files: every run names font 5, so the first font (0) no
// longer decides; font 5 turned Big5 garbles all but the first run, which
// now names font 0.
TEST(WordText, FarEastRealDocumentRunFonts) {
  const auto sample = testing::read_file(testing::sample_dir() / "word6-95-fareast" / "ooo17498-1.doc");
  // where the file holds the character sets of fonts 0 and 5 and the first
  // run's font sprms (111 and 112)
  constexpr size_t kFont0Charset = 2736, kFont5Charset = 2819, kFirstRunFonts[] = {4086, 4089};
  ASSERT_GT(sample.size(), kFirstRunFonts[1]);
  ASSERT_EQ(sample[kFont0Charset], 128);
  ASSERT_EQ(sample[kFont5Charset], 128);

  auto first_font_big5 = sample;
  first_font_big5[kFont0Charset] = 136;
  auto text = extract_doc(first_font_big5);
  ASSERT_TRUE(text) << text.error().reason;
  EXPECT_EQ(*text, kJapaneseSampleText);

  auto run_font_big5 = sample;
  run_font_big5[kFont5Charset] = 136;
  for (size_t at : kFirstRunFonts) {
    ASSERT_EQ(run_font_big5[at], 5);
    run_font_big5[at] = 0;
  }
  text = extract_doc(run_font_big5);
  ASSERT_TRUE(text) << text.error().reason;
  EXPECT_TRUE(text->starts_with("管理組合役員各位\n\n\uFFFD\uFFFD")) << *text;
  EXPECT_EQ(text->find("理事会"), std::string::npos);
}

// The Far East editions' 16-bit text: double-byte codes in the page of the
// fonts' character set, single bytes below them.
TEST(WordText, FarEastWord6And95Documents) {
  struct Case {
    const char* name;
    Word6Document document;
    std::string text;
  };
  auto far_east = [](uint16_t ident, std::vector<uint8_t> charsets, std::u16string_view main) {
    Word6Document d;
    d.ident = ident;
    d.flags = 0x1000;
    d.font_charsets = std::move(charsets);
    d.main = testing::units(main);
    return d;
  };
  auto fast_saved = [&far_east](std::vector<uint8_t> charsets, std::vector<std::u16string_view> pieces) {
    Word6Document d = far_east(0xA699, std::move(charsets), u"FACSIMILE TRANSMISSION\r");
    d.fib_version = 104;
    for (auto piece : pieces) d.pieces.push_back(testing::units(piece));
    return d;
  };
  Word6Document japanese_language = far_east(0xA697, {0, 2}, u"\x8AC7\x979D");
  japanese_language.lid = 0x0411;
  const Case cases[] = {
      {"Shift-JIS codes of a Japanese font",
       far_east(0xA697, {128, 0}, u"\x8AC7\x979D\x9167\x8D87\x96F0\x88F5\x8A65\x88CA\r"), "管理組合役員各位\n"},
      {"Big5", far_east(0xA699, {136}, u"\xA4A4\xA4E5"), "中文"},
      {"GB2312", far_east(0xA698, {134}, u"\xD6D0\xCEC4"), "中文"},
      {"Hangul", far_east(0xA698, {129}, u"\xC7D1\xB1B9"), "한국"},
      {"the first font of a double-byte character set decides", far_east(0xA697, {0, 2, 136, 128}, u"\xA4A4"),
       "中"},
      {"no such font: the language's page", japanese_language, "管理"},
      {"the flag decides, not the edition", far_east(0xA5DC, {128}, u"\x8AC7\x979D"), "管理"},
      {"below 0x3000 the low byte in Windows-1252, whatever the fonts",
       far_east(0xA697, {128}, u"caf\x00E9 \x1092q\x1092 \x0080 \x00B1\x0192"), "café ’q’ € ±’"},
      {"a code whose low byte is no trail byte reads as its high byte",
       far_east(0xA699, {136}, u"block\x350D" u"9-55"), "block59-55"},
      {"a control character under a high byte vanishes", far_east(0xA699, {136}, u"a\x100D" u"b\r"), "ab\n"},
      {"fast-saved: the pieces, not the stale text",
       fast_saved({136, 0}, {u"By Post\r", u"Many thanks for \x13 PAGE \x14" u"1\x15 it\x07\r", u"\xA4A4\r"}),
       "By Post\nMany thanks for 1 it\t\n中\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract_doc(bytes_of(testing::word6_file(c.document)));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
}

// Each run's double-byte codes in the page of the font its CHPX names last
// (sprmCFtc or one of the Far East editions' three), as LibreOffice reads
// them; a run without such a font keeps the page of the fonts.
TEST(WordText, FarEastRunFonts) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> runs;
    std::u16string_view main;
    std::string text;
  };
  using namespace std::string_literals;
  // fonts: 0 Shift-JIS, 1 Big5, 2 Western; "管理" in Shift-JIS, "中文" in Big5
  const Case cases[] = {
      {"each run's font", {{4, "\x70\x00\x00"s}, {4, "\x70\x01\x00"s}}, u"\x8AC7\x979D\xA4A4\xA4E5", "管理中文"},
      {"the last font sprm of the run", {{4, "\x70\x00\x00\x6F\x01\x00"s}}, u"\xA4A4\xA4E5", "中文"},
      {"sprmCFtc after other sprms", {{4, "\x61\x11\x04\x55\x01\x67\x02\xAA\xBB\x5D\x01\x00"s}},
       u"\xA4A4\xA4E5", "中文"},
      {"sprm 113", {{4, "\x71\x01\x00"s}}, u"\xA4A4\xA4E5", "中文"},
      {"a run without CHPX", {{4, ""}, {4, "\x70\x01\x00"s}}, u"\x8AC7\x979D\xA4A4\xA4E5", "管理中文"},
      {"a font of no double-byte set", {{4, "\x70\x01\x00\x70\x02\x00"s}}, u"\x8AC7\x979D", "管理"},
      {"a font past the table", {{4, "\x70\x09\x00"s}}, u"\x8AC7\x979D", "管理"},
      {"an unknown sprm ends the CHPX", {{4, "\x61\x11\x04\xC8\x70\x01\x00"s}}, u"\x8AC7\x979D", "管理"},
      {"a font sprm cut by the CHPX's end", {{4, "\x70\x01"s}}, u"\x8AC7\x979D", "管理"},
      {"text past the runs", {{2, "\x70\x01\x00"s}}, u"\xA4A4\x979D", "中理"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Word6Document d;
    d.ident = 0xA697;
    d.flags = 0x1000;
    d.font_charsets = {128, 136, 0};
    d.main = testing::units(c.main);
    d.runs = c.runs;
    auto text = extract_doc(bytes_of(testing::word6_file(d)));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
}

// A damaged character bin table or FKP gives its runs the page of the
// fonts: the text reads as it would without them.
TEST(WordText, FarEastDamagedRunsKeepTheFontsPage) {
  Word6Document d;
  d.ident = 0xA697;
  d.flags = 0x1000;
  d.font_charsets = {128, 136};
  d.main = testing::units(u"\x8AC7\x979D");
  d.runs = {{4, "\x70\x01\x00"}};
  const std::string sound = testing::word6_stream(d);
  const size_t bins = sound.size() - 10;  // the stream ends with the FKP and its bin table
  const size_t fkp = bins - 512;
  struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
  };
  const Damage damages[] = {
      {"bin table length no PLC's", [](std::string& s) { testing::store32(s, 188, 9); }},
      {"bin table past the stream", [](std::string& s) { testing::store32(s, 188, 16); }},
      {"page past the stream", [bins](std::string& s) { s[bins + 8] = 0x40; }},
      {"crun past the page", [fkp](std::string& s) { s[fkp + 511] = char(0xFF); }},
      {"CHPX at the page's end", [fkp](std::string& s) { s[fkp + 8] = char(0xFF); }},
      {"CHPX past the page", [fkp](std::string& s) { s[fkp + 506] = 9; }},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::string stream = sound;
    damage.apply(stream);
    auto text = extract_doc(bytes_of(testing::make_compound_file("WordDocument", stream)));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, "管理");
  }
}

// Damage inside a Word 6.0 or 95 stream is an error, whatever it claims.
TEST(WordText, DamagedWord6StreamsFail) {
  Word6Document whole;
  whole.main = "Hello\r";
  Word6Document fast_saved;
  fast_saved.pieces = {"one ", "two\r"};
  Word6Document far_east;
  far_east.ident = 0xA697;
  far_east.flags = 0x1000;
  far_east.main = testing::units(u"Hello\r");
  Word6Document far_east_fast_saved = far_east;
  far_east_fast_saved.pieces = {testing::units(u"one "), testing::units(u"two\r")};
  // Where the CPs of the piece table lie: after the CLX's property block
  // (6 bytes), its kind and its size; the PCDs follow the three CPs.
  auto cps = [](const std::string& stream) {
    return detail::load_u32(reinterpret_cast<const uint8_t*>(stream.data()) + 352) + 6 + 5;
  };
  struct Case {
    const char* name;
    const Word6Document* document;
    std::function<void(std::string&)> edit;
  };
  const Case cases[] = {
      {"fcMac past the stream", &whole, [](std::string& s) { testing::store32(s, 28, 0x10000); }},
      {"fcMin after fcMac", &whole, [](std::string& s) { testing::store32(s, 24, 0x400); }},
      {"text longer than fcMin to fcMac", &whole, [](std::string& s) { testing::store32(s, 52, 7); }},
      {"CLX past the stream", &fast_saved, [](std::string& s) { testing::store32(s, 352, 0xFFFFFFF0); }},
      {"CLX longer than the stream", &fast_saved, [](std::string& s) { testing::store32(s, 356, 0x10000); }},
      {"a piece past the stream", &fast_saved,
       [&cps](std::string& s) { testing::store32(s, cps(s) + 3 * 4 + 2, 0xFFF0); }},
      {"a piece that runs past the stream", &fast_saved,
       [&cps](std::string& s) {
         testing::store32(s, cps(s) + 2 * 4, 0x7FFFFFFF);
         testing::store32(s, 52, 0x7FFFFFFF);
       }},
      {"character positions go backwards", &fast_saved,
       [&cps](std::string& s) { testing::store32(s, cps(s) + 4, 9); }},
      {"no piece table", &fast_saved, [&cps](std::string& s) { s[cps(s) - 5] = 0x03; }},
      {"16-bit text longer than fcMin to fcMac", &far_east, [](std::string& s) { testing::store32(s, 52, 7); }},
      {"16-bit piece whose bytes, not its units, pass the stream", &far_east_fast_saved,
       [&cps](std::string& s) {
         s.resize(std::max<size_t>(s.size(), 4096), '\0');  // as the compound file pads it
         const uint32_t fc = detail::load_u32(reinterpret_cast<const uint8_t*>(s.data()) + cps(s) + 3 * 4 + 2);
         const auto characters = static_cast<uint32_t>(s.size() - fc - 1);
         testing::store32(s, cps(s) + 4, characters);
         testing::store32(s, cps(s) + 8, characters + 4);
         testing::store32(s, 52, characters + 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream = testing::word6_stream(*c.document);
    ASSERT_TRUE(read_word_text(bytes_of(testing::make_compound_file("WordDocument", stream))));
    c.edit(stream);
    auto text = read_word_text(bytes_of(testing::make_compound_file("WordDocument", stream)));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), WordFailure::Damaged);
  }
  // A stream too short to hold the FIB.
  const std::string stream = testing::word6_stream(whole);
  auto cut = std::span(reinterpret_cast<const uint8_t*>(stream.data()), 359);
  EXPECT_EQ(parse_word_fib(cut).error(), WordFailure::Damaged);
}

TEST(WordText, FilesThatAreNotReadableWordDocumentsFail) {
  auto doc = read_fixture("doc_paragraphs.doc");
  CfbMap map(doc);
  auto with = [&doc](auto edit) {
    auto bytes = doc;
    edit(bytes);
    return bytes;
  };
  // The FIB lives in the mini stream: the file offset of its byte `offset`.
  auto fib_byte = [&map, &doc](size_t offset) {
    uint32_t mini = map.entry_start("WordDocument");
    for (size_t k = offset / 64; k > 0; --k) mini = load_u32(doc.data() + map.mini_fat_entry(mini));
    size_t in_stream = size_t{mini} * 64 + offset % 64;
    uint32_t sector = map.entry_start("Root Entry");
    for (size_t k = in_stream / 512; k > 0; --k) sector = map.fat(sector);
    return map.sector_offset(sector) + in_stream % 512;
  };
  auto word6 = [](uint16_t fib_version, uint16_t flags, std::vector<std::string> pieces) {
    Word6Document d;
    d.fib_version = fib_version;
    d.flags = flags;
    d.main = "secret\r";
    d.pieces = std::move(pieces);
    return bytes_of(testing::word6_file(d));
  };
  std::string winword2 = "\xDB\xA5\x2D\x00";
  winword2.resize(1024, '\0');
  std::string winword1 = "\x9B\xA5\x21\x00";
  winword1.resize(1024, '\0');
  auto far_east = [](uint16_t fib_version, uint16_t flags) {
    Word6Document d;
    d.ident = 0xA697;
    d.fib_version = fib_version;
    d.flags = static_cast<uint16_t>(0x1000 | flags);
    d.main = testing::units(u"secret\r");
    return bytes_of(testing::word6_file(d));
  };
  std::string cut_compound = testing::word6_file(Word6Document{});
  cut_compound.resize(600);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const std::string not_word = "not a Word 6.0 or later document";
  const std::string older = "Word document older than Word 6.0";
  const std::string encrypted = "Word document is encrypted";
  const std::string damaged = "damaged Word document";
  const Case cases[] = {
      {"plain text", {'H', 'e', 'l', 'l', 'o'}, not_word},
      {"a workbook", read_fixture("xls_two_sheets.xls"), not_word},
      {"encrypted", with([&](auto& b) { b[fib_byte(11)] |= 0x01; }), encrypted},
      {"not a Word FIB", with([&](auto& b) { b[fib_byte(0)] = 0; }), damaged},
      {"FIB before Word 6.0", with([&](auto& b) { b[fib_byte(2)] = 0x64, b[fib_byte(3)] = 0; }), older},
      {"FIB between Word 95 and 97", with([&](auto& b) { b[fib_byte(2)] = 0x6A, b[fib_byte(3)] = 0; }), damaged},
      {"no table stream", with([&](auto& b) { b[*map.entry("1Table")] = 'x'; }), damaged},
      {"CLX outside the table stream", with([&](auto& b) { b[fib_byte(0x1A2 + 3)] = 0x7F; }), damaged},
      {"Word for Windows 2.0", bytes_of(winword2), older},
      {"Word for Windows 1.x", bytes_of(winword1), older},
      {"Word 6.0 stream of a version before it", word6(100, 0, {}), older},
      {"Word 6.0 encrypted", word6(101, 0x0100, {}), encrypted},
      {"Word 95 fast-saved and encrypted", word6(104, 0x0100, {"secret\r"}), encrypted},
      {"Far East Word 6.0 encrypted", far_east(101, 0x0100), encrypted},
      {"Far East edition's wIdent on a Word 97 FIB", far_east(0xC1, 0), damaged},
      {"compound file cut short", bytes_of(cut_compound), damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = extract_doc(c.bytes);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().reason, c.reason);
  }
}

// A piece of the main story, laid out in the word stream by `pieces_stream`.
struct Piece {
  bool compressed;
  std::vector<uint8_t> bytes;  // one byte per character when compressed, else UTF-16LE
  uint32_t characters() const { return static_cast<uint32_t>(compressed ? bytes.size() : bytes.size() / 2); }
};

Piece narrow(std::string_view text) { return Piece{true, std::vector<uint8_t>(text.begin(), text.end())}; }

Piece wide(std::u16string_view text) {
  Piece piece{false, {}};
  for (char16_t c : text) {
    piece.bytes.push_back(static_cast<uint8_t>(c));
    piece.bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return piece;
}

struct Story {
  std::vector<uint8_t> word;
  std::vector<uint8_t> clx;
};

// Stores the pieces in the word stream in reverse order (the piece table,
// not the file, gives the order), after one property block.
Story story(const std::vector<Piece>& pieces) {
  Story s;
  s.word.assign(16, 0xAA);
  std::vector<uint32_t> offsets(pieces.size());
  for (size_t i = pieces.size(); i-- > 0;) {
    if (s.word.size() % 2) s.word.push_back(0);
    offsets[i] = static_cast<uint32_t>(s.word.size());
    s.word.insert(s.word.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
  }
  s.clx = {0x01, 0x02, 0x00, 0x55, 0x66, 0x02};
  auto put32 = [&s](uint32_t v) {
    for (int k = 0; k < 4; ++k) s.clx.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  put32(static_cast<uint32_t>(4 + 12 * pieces.size()));
  uint32_t cp = 0;
  put32(cp);
  for (const auto& p : pieces) put32(cp += p.characters());
  for (size_t i = 0; i < pieces.size(); ++i) {
    s.clx.push_back(0);
    s.clx.push_back(0);
    put32(pieces[i].compressed ? (offsets[i] * 2) | 0x40000000 : offsets[i]);
    s.clx.push_back(0);
    s.clx.push_back(0);
  }
  return s;
}

uint32_t total(const std::vector<Piece>& pieces) {
  uint32_t n = 0;
  for (const auto& p : pieces) n += p.characters();
  return n;
}

TEST(WordText, PieceTable) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::optional<uint32_t> text_length;  // all characters when absent
    std::string text;
  };
  const Case cases[] = {
      {"8-bit piece is Windows-1252", {narrow("caf\xE9 \x93q\x94 \x80 \x9F")}, {}, "café “q” € Ÿ"},
      {"UTF-16 piece", {wide(u"Привет")}, {}, "Привет"},
      {"pieces in table order", {narrow("one "), wide(u"двa "), narrow("three")}, {}, "one двa three"},
      {"surrogate pair", {wide(u"a\U0001D11Eb")}, {}, "a\U0001D11Eb"},
      {"surrogate pair split over pieces", {wide(u"\xD834"), wide(u"\xDD1E")}, {}, "\U0001D11E"},
      {"unpaired surrogates", {wide(u"a\xD834"), narrow("b"), wide(u"\xDD1E" u"c")}, {}, "a\uFFFDb\uFFFDc"},
      {"text length ends inside a piece", {narrow("main"), narrow("footnote")}, 6, "mainfo"},
      {"breaks and marks",
       {narrow("a\rb\x0b" "c\x0c" "d\x0e" "e\x07" "f\x07\x07g\th")},
       {},
       "a\nb\nc\nd\ne\tf\t\tg\th"},
      {"hyphens and anchors", {narrow("non\x1e" "break soft\x1fhyphen pic\x01ture draw\x08n note\x02s")}, {},
       "non-break softhyphen picture drawn notes"},
      {"field shows its result", {narrow("x\x13 HYPERLINK \"http://a\" \x14shown\x15y")}, {}, "xshowny"},
      {"field without result", {narrow("page \x13 PAGE \x15" "end")}, {}, "page end"},
      {"nested fields", {narrow("\x13 IF \x13 REF a \x14" "A\x15 \x14r\x13 REF b \x14" "B\x15s\x15.")}, {}, "rBs."},
      {"stray field marks", {narrow("a\x15" "b\x14" "c")}, {}, "abc"},
      {"unclosed field hides the rest", {narrow("a\x13 TOC b")}, {}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Story s = story(c.pieces);
    auto text = word_text_from_pieces(s.word, s.clx, c.text_length.value_or(total(c.pieces)));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(WordText, DamagedPieceTablesFail) {
  const std::vector<Piece> pieces{narrow("abc"), wide(u"de")};
  struct Case {
    const char* name;
    std::function<void(Story&)> edit;
  };
  const Case cases[] = {
      {"no piece table", [](Story& s) { s.clx.resize(4); }},
      {"unknown block kind", [](Story& s) { s.clx[5] = 0x03; }},
      {"negative property block size", [](Story& s) { s.clx[2] = 0x80; }},
      {"piece table longer than the CLX", [](Story& s) { s.clx[6] = 0x40; }},
      {"piece table size not 4 + 12n", [](Story& s) { s.clx[6] -= 1, s.clx.pop_back(); }},
      {"character positions go backwards", [](Story& s) { s.clx[18] = 0x01; }},
      {"8-bit piece past the stream", [](Story& s) { s.word.resize(s.word.size() - 6); }},
      {"UTF-16 piece past the stream", [](Story& s) { s.clx[35] = 0x3F; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Story s = story(pieces);
    ASSERT_TRUE(word_text_from_pieces(s.word, s.clx, 5));
    c.edit(s);
    EXPECT_FALSE(word_text_from_pieces(s.word, s.clx, 5));
  }
}

TEST(WordText, PiecesThatRepeatTheSameBytesAreRefused) {
  std::vector<Piece> pieces(10, narrow("abcdefgh"));
  Story s = story(pieces);
  ASSERT_TRUE(word_text_from_pieces(s.word, s.clx, 80));
  // Every piece now names the bytes of the last one, stored first: 80
  // characters from 8 bytes.
  const size_t first_fc = 10 + 4 * 11 + 2;
  const size_t last_fc = first_fc + 8 * (pieces.size() - 1);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::copy_n(s.clx.begin() + last_fc, 4, s.clx.begin() + first_fc + 8 * i);
  }
  s.word.resize(16 + 8);
  EXPECT_FALSE(word_text_from_pieces(s.word, s.clx, 80));
}

}  // namespace
}  // namespace tarnwick::detail
