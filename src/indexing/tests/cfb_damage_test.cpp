// Damaged files through every legacy reader: truncation and byte-flip sweeps
// over the committed fixtures, and the fuzz corpora replayed. A reader may
// fail or give text, but never crash, and its text is always valid UTF-8.
#include <gtest/gtest.h>

#include "biff_decrypt.h"
#include "biff_reader.h"
#include "cfb_reader.h"
#include "cfb_test_support.h"
#include "doc_reader.h"
#include "quorlin/common/utf8.h"
#include "tarnwick/indexing/legacy_formats.h"
#include "word6_writer.h"
#include "xls_writer.h"

namespace tarnwick {
namespace {

using testing::read_fixture;

// Reads everything a reader offers; true when the whole file was readable.
bool read_all(std::string_view fixture, std::span<const uint8_t> bytes) {
  if (fixture.ends_with(".doc")) {
    auto text = extract_doc(bytes);
    if (text) {
      EXPECT_TRUE(quorlin::is_valid_utf8(*text));
    }
    return text.has_value();
  }
  if (fixture.ends_with(".xls")) {
    auto workbook = read_xls_workbook(bytes);
    if (!workbook) return false;
    bool all = true;
    for (const auto& name : (*workbook)->sheet_names()) {
      EXPECT_TRUE(quorlin::is_valid_utf8(name));
      all = (*workbook)->read_sheet(name).has_value() && all;
    }
    return all;
  }
  return extract_pdf(bytes).has_value();
}

TEST(LegacyDamage, TruncatedAndFlippedFixtures) {
  struct Case {
    const char* fixture;
    size_t cut_step;   // PDF loads are slow: their positions are sampled
    size_t flip_step;  // a flip costs a whole parse; every third byte still hits each table
  };
  const Case cases[] = {
      {"doc_paragraphs.doc", 1, 3}, {"doc_unicode.doc", 1, 3},    {"doc_table.doc", 1, 3},
      {"doc_field.doc", 1, 3},      {"xls_two_sheets.xls", 1, 3}, {"xls_cell_kinds.xls", 1, 3},
      {"pdf_two_pages.pdf", 211, 211},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto good = read_fixture(c.fixture);
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(read_all(c.fixture, good));
    for (size_t length = 0; length < good.size(); length += c.cut_step) {
      read_all(c.fixture, std::span(good).first(length));
    }
    auto bytes = good;
    for (size_t at = 0; at < bytes.size(); at += c.flip_step) {
      bytes[at] ^= 0xFF;
      read_all(c.fixture, bytes);
      bytes[at] ^= 0xFF;
    }
  }
}

// Word 6.0 and 95 files, real ones and fast-saved ones in 1251 and of a
// Far East edition, cut or with a byte flipped anywhere: text or failure,
// never a crash.
TEST(LegacyDamage, Word6FilesCutOrFlipped) {
  testing::Word6Document fast_saved;
  fast_saved.lid = 0x0419;
  fast_saved.main = "stale\r";
  fast_saved.pieces = {"\xC4\xEE\xE3 ", "\x13 PAGE \x14" "1\x15 cell\x07\r", "end\r"};
  const std::string written = testing::word6_file(fast_saved);
  testing::Word6Document far_east;
  far_east.ident = 0xA697;
  far_east.fib_version = 104;
  far_east.flags = 0x1000;
  far_east.font_charsets = {0, 128};
  far_east.main = testing::units(u"stale\r");
  far_east.pieces = {testing::units(u"\x8AC7\x979D "), testing::units(u"\x13 PAGE \x14" u"1\x15 cell\x07\r"),
                     testing::units(u"caf\x00E9\r")};
  const std::string far_east_written = testing::word6_file(far_east);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    // A parse for each; every third byte still hits each table, and Word95.doc
    // is mostly its summary, which is never read.
    size_t step;
  };
  const auto samples = testing::sample_dir() / "word6-95";
  const auto far_east_samples = testing::sample_dir() / "word6-95-fareast";
  const Case cases[] = {
      {"Word6.doc", testing::read_file(samples / "Word6.doc"), 3},
      {"Word6_sections.doc", testing::read_file(samples / "Word6_sections.doc"), 3},
      {"Word95.doc", testing::read_file(samples / "Word95.doc"), 11},
      {"fast-saved.doc", std::vector<uint8_t>(written.begin(), written.end()), 3},
      {"Bug51944.doc", testing::read_file(far_east_samples / "Bug51944.doc"), 7},
      {"ooo17498-1.doc", testing::read_file(far_east_samples / "ooo17498-1.doc"), 3},
      {"far-east.doc", std::vector<uint8_t>(far_east_written.begin(), far_east_written.end()), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.bytes;
    ASSERT_TRUE(read_all(c.name, bytes));
    for (size_t length = 0; length < bytes.size(); length += c.step) read_all(c.name, std::span(bytes).first(length));
    for (size_t at = 0; at < bytes.size(); at += c.step) {
      bytes[at] ^= 0xFF;
      read_all(c.name, bytes);
      bytes[at] ^= 0xFF;
    }
  }
}

// An Excel 95 file cut anywhere fails, or gives its whole text: the
// compound file's tables lie behind its stream. One with a byte flipped
// fails or gives valid UTF-8, whatever the byte does to a Shift-JIS string.
// Workbooks encrypted with the default password give the text of the
// plain one, and the same outcomes with a byte of their stream flipped or
// cut, whatever the byte does to the cipher.
TEST(LegacyDamage, Excel95FileCutOrFlipped) {
  auto text_of = [](std::span<const uint8_t> bytes) -> std::optional<std::string> {
    auto workbook = read_xls_workbook(bytes);
    if (!workbook) return std::nullopt;
    auto text = extract_workbook_text(**workbook);
    if (!text) return std::nullopt;
    return *text;
  };
  using testing::BiffEncryption;
  using testing::encrypt_biff_stream;
  using testing::kExcelDefaultPassword;
  std::vector<std::string> notes;
  for (int row = 0; row < 40; ++row) notes.push_back("zażółć gęślą jaźń " + std::to_string(row));
  // Over 1024 bytes: RC4 is keyed afresh within it.
  const std::string later = testing::biff_workbook_of_sheets({notes, {"second"}}, 2);
  struct Case {
    const char* name;
    std::string stream;
    std::string plain;  // of an encrypted stream
  };
  const Case cases[] = {
      {"1252", testing::excel95_book_1252(), {}},
      {"932", testing::excel95_book_932(), {}},
      {"XOR", encrypt_biff_stream(testing::excel95_book_1252(), BiffEncryption::Xor, kExcelDefaultPassword),
       testing::excel95_book_1252()},
      {"RC4", encrypt_biff_stream(later, BiffEncryption::Rc4, kExcelDefaultPassword), later},
      {"RC4 CryptoAPI", encrypt_biff_stream(later, BiffEncryption::Rc4CryptoApi, kExcelDefaultPassword), later},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = testing::make_compound_file("Book", c.stream);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    const auto whole = text_of(bytes);
    ASSERT_TRUE(whole);
    ASSERT_FALSE(whole->empty());
    // The compound file's own damage is swept with the plain streams; of an
    // encrypted one, every third byte of its stream (after the header
    // sector), which still hits each record: a parse takes milliseconds.
    size_t from = 0;
    size_t to = bytes.size();
    size_t step = 1;
    if (!c.plain.empty()) {
      const std::string plain = testing::make_compound_file("Book", c.plain);
      EXPECT_EQ(*whole, text_of({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}));
      from = 4096;
      to = from + c.stream.size();
      step = 3;
    }
    for (size_t length = from; length < to; length += step) {
      const auto text = text_of(std::span(bytes).first(length));
      if (text) {
        EXPECT_EQ(*text, *whole) << "cut at " << length;
      }
    }
    for (size_t at = from; at < to; at += step) {
      bytes[at] ^= 0xFF;
      const auto text = text_of(bytes);
      if (text) {
        EXPECT_TRUE(quorlin::is_valid_utf8(*text)) << "flipped at " << at;
      }
      bytes[at] ^= 0xFF;
    }
  }
}

std::vector<std::vector<uint8_t>> corpus(const char* target) {
  std::vector<std::vector<uint8_t>> inputs;
  auto dir = testing::fuzz_dir() / target / "corpus";
  if (!std::filesystem::exists(dir)) return inputs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) inputs.push_back(testing::read_file(entry.path()));
  return inputs;
}

TEST(LegacyDamage, FuzzCorporaReplay) {
  size_t replayed = 0;
  for (const auto& input : corpus("cfb_reader")) {
    if (auto file = detail::CompoundFile::open(input)) {
      for (const char* name : {"WordDocument", "Workbook", "1Table", "0Table"}) (void)file->read_stream(name);
    }
    ++replayed;
  }
  for (const auto& input : corpus("doc_reader")) {
    if (auto text = extract_doc(input)) {
      EXPECT_TRUE(quorlin::is_valid_utf8(*text));
    }
    // Inputs that are not compound files are a Word stream holding its own piece table.
    if (auto fib = detail::parse_word_fib(input)) {
      if (auto text = detail::word_story_text(input, *fib, input)) {
        EXPECT_TRUE(quorlin::is_valid_utf8(*text));
      }
    }
    ++replayed;
  }
  for (const auto& input : corpus("biff_reader")) {
    if (auto globals = detail::read_biff_globals(input)) {
      for (const auto& sheet : globals->sheets) (void)detail::read_biff_sheet(input, *globals, sheet.offset);
    }
    // Read as a workbook is: decrypted first.
    auto stream = input;
    if (auto decrypted = detail::decrypt_workbook_stream(stream)) {
      if (auto globals = detail::read_biff_globals(stream, extraction_limit(), *decrypted)) {
        for (const auto& sheet : globals->sheets) (void)detail::read_biff_sheet(stream, *globals, sheet.offset);
      }
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace tarnwick
