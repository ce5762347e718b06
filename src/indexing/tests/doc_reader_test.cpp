#include "doc_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "cfb_test_support.h"
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick::detail {
namespace {

using testing::CfbMap;
using testing::read_fixture;

TEST(WordText, RealDocuments) {
  struct Case {
    const char* fixture;
    std::string text;
  };
  const Case cases[] = {
      {"doc_paragraphs.doc", "Hello world\nSecond line\n"},
      {"doc_unicode.doc", "Grüße Привет 日本 € 𝄞\n"},
      // cells end in a tab, and a row's end mark adds one more
      {"doc_table.doc", "Before\nalpha\tbeta\t\tgamma\tdelta\t\tAfter\n"},
      // a hyperlink is a field: its instructions (the address) are dropped
      {"doc_field.doc", "See the example site today\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto text = extract_doc(read_fixture(c.fixture));
    ASSERT_TRUE(text) << text.error().reason;
    EXPECT_EQ(*text, c.text);
  }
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
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"plain text", {'H', 'e', 'l', 'l', 'o'}},
      {"a workbook", read_fixture("xls_two_sheets.xls")},
      {"encrypted", with([&](auto& b) { b[fib_byte(11)] |= 0x01; })},
      {"not a Word FIB", with([&](auto& b) { b[fib_byte(0)] = 0; })},
      {"Word 6 FIB", with([&](auto& b) { b[fib_byte(2)] = 0x65, b[fib_byte(3)] = 0; })},
      {"no table stream", with([&](auto& b) { b[*map.entry("1Table")] = 'x'; })},
      {"CLX outside the table stream", with([&](auto& b) { b[fib_byte(0x1A2 + 3)] = 0x7F; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(extract_doc(c.bytes));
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
