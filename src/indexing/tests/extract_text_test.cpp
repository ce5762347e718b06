#include "tarnwick/indexing/extract_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

#include "quorlin/common/panic.h"

#include "peak_memory.h"
#include "word6_writer.h"
#include "xls_writer.h"
#include "zip_writer.h"

namespace tarnwick {
namespace {

using Kind = ExtractOutcome::Kind;

class ExtractText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnwick-extract-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::filesystem::path dir_;
};

// A file by name and content, and what its extraction gives.
struct FileCase {
  const char* name;
  std::string bytes;
  Kind kind;
  std::string text;
};

TEST_F(ExtractText, PlainAndHtmlFiles) {
  const FileCase cases[] = {
      {"notes.Md", "# Title\r\n\n  body  ", Kind::Text, "# Title\r\n\n  body  "},
      {"empty.txt", "", Kind::Text, ""},
      {"bom.txt", "\xEF\xBB\xBFhello", Kind::Text, "\xEF\xBB\xBFhello"},
      {"latin1.txt", "caf\xE9", Kind::Unreadable, ""},
      {"utf16.txt", std::string("\xFF\xFEh\0i\0", 6), Kind::Unreadable, ""},
      {"page.HTM", "<p>one</p>\n<p>two</p>", Kind::Text, "one two"},
      {"tags.html", "<html> <br/> </html>", Kind::Text, ""},
      {"cp1252.html", "<p>na\xEFve</p>", Kind::Unreadable, ""},
      {"README", "text", Kind::Unsupported, ""},
      {".txt", "text", Kind::Unsupported, ""},
      {"file.", "text", Kind::Unsupported, ""},
      {"archive.pdf.bak", "text", Kind::Unsupported, ""},
      {"report.\xEF\xBC\xB0\xEF\xBC\xA4\xEF\xBC\xA6", "text", Kind::Unsupported, ""},
      {"..md", "dots", Kind::Text, "dots"},
  };
  for (const FileCase& c : cases) {
    ExtractOutcome outcome = extract_text(write(c.name, c.bytes));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
}

TEST_F(ExtractText, DocxAndXlsxByExtension) {
  std::string docx = testing::make_docx(testing::word_document("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"));
  EXPECT_EQ(extract_text(write("a.DOCX", docx)).text, "Hi\n");
  EXPECT_EQ(extract_text(write("broken.docx", "not a zip")).kind, Kind::Unreadable);
  EXPECT_EQ(extract_text(write("other.docx", testing::make_zip({{"x", "y", testing::ZipMethod::Stored}}))).kind,
            Kind::Unreadable);

  std::string xlsx = testing::make_zip(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", testing::ZipMethod::Deflate},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>7</v></c></row></sheetData></worksheet>",
        testing::ZipMethod::Deflate}});
  EXPECT_EQ(extract_text(write("book.xlsx", xlsx)).text, "7");
  // Recognised by its bytes, whatever the extension claims.
  EXPECT_EQ(extract_text(write("renamed.xls", xlsx)).text, "7");
  EXPECT_EQ(extract_text(write("fake.xlsx", "a,b,c\n")).kind, Kind::Unreadable);
}

TEST_F(ExtractText, MissingFileAndFifoAreUnreadable) {
  EXPECT_EQ(extract_text((dir_ / "gone.txt").string()).kind, Kind::Unreadable);
  std::string fifo = (dir_ / "pipe.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO with no writer would block forever.
  EXPECT_EQ(extract_text(fifo).kind, Kind::Unreadable);
  std::filesystem::create_directory(dir_ / "folder.md");
  EXPECT_EQ(extract_text((dir_ / "folder.md").string()).kind, Kind::Unreadable);
}

// An error of the system while the file is read (here an I/O error: the
// memory file of a process reads nothing at offset 0) says nothing of the
// file: it is to be read again, not marked unreadable.
TEST_F(ExtractText, AFileTheSystemCannotReadNowIsNotRead) {
  for (const char* name : {"mem.txt", "mem.html", "mem.pdf", "mem.docx", "mem.xlsx"}) {
    std::filesystem::create_symlink("/proc/self/mem", dir_ / name);
    EXPECT_EQ(extract_text((dir_ / name).string()).kind, Kind::NotRead) << name;
  }
  EXPECT_EQ(extract_text((dir_ / "gone.txt").string()).kind, Kind::Unreadable);
}

TEST_F(ExtractText, DamagedPdfAndDocAreUnreadableAndTheNextFileIsFine) {
  EXPECT_EQ(extract_text(write("damaged.pdf", "%PDF-1.4 garbage")).kind, Kind::Unreadable);
  EXPECT_EQ(extract_text(write("not-office.doc", "just text")).kind, Kind::Unreadable);
  EXPECT_EQ(extract_text(write("next.txt", "fine")).text, "fine");
}

TEST_F(ExtractText, APanickingReaderCostsThatFileOnly) {
  std::string docx = write("a.docx", testing::make_docx(testing::word_document("<w:t>x</w:t>")));
  std::string txt = write("b.txt", "plain");
  struct HookReset {
    ~HookReset() { set_reader_hook_for_test(nullptr); }
  } reset;
  set_reader_hook_for_test([](const std::string& extension) {
    if (extension == "docx") quorlin::panic("assertion failed: reader invariant");
  });
  EXPECT_EQ(extract_text(docx).kind, Kind::Unreadable);
  EXPECT_EQ(extract_text(txt).text, "plain");
  set_reader_hook_for_test([](const std::string&) { throw std::out_of_range("index past the end"); });
  EXPECT_EQ(extract_text(txt).kind, Kind::Unreadable);
  // Memory ran short: the file is not to blame.
  set_reader_hook_for_test([](const std::string&) { throw std::bad_alloc(); });
  EXPECT_EQ(extract_text(txt).kind, Kind::NotRead);
  set_reader_hook_for_test(nullptr);
  EXPECT_EQ(extract_text(docx).text, "x");
}

// The file, what its archive inflates to and its text all count against
// one bound; each fixture passes under the default bound and exceeds a
// lowered one at a different stage.
TEST_F(ExtractText, EveryStageOfADocumentCountsAgainstTheBound) {
  using testing::make_zip;
  using testing::ZipMethod;
  const size_t kLowered = 64 << 10;
  const std::string words = [] {
    std::string text;
    while (text.size() < 100'000) text += "quiet words ";
    return text;
  }();
  const std::string document = testing::word_document("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>");
  // A shared string of 20 KB used in five cells: a text of 100 KB from a
  // package of about 1 KB.
  std::string bomb;
  for (int i = 0; i < 5; ++i) bomb += "<c t=\"s\"><v>0</v></c>";
  const std::string xlsx = make_zip(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
       {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(20'000, 'w') + "</t></si></sst>", ZipMethod::Deflate},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" + bomb + "</row></sheetData></worksheet>",
        ZipMethod::Deflate}});
  std::string references;
  while (references.size() < 60'000) references += "&nGt;";  // 5 bytes, 6 once decoded
  // Word 95 text in 1251: 40,000 bytes, 70,000 once in UTF-8.
  testing::Word6Document russian;
  russian.lid = 0x0419;
  while (russian.main.size() < 40'000) russian.main += "\xC4\xEE\xE3 ";
  struct Case {
    const char* name;
    std::string bytes;
    Kind lowered;  // the outcome under the lowered bound
    size_t text_size;  // under the default bound
  };
  const Case cases[] = {
      {"file.txt", words, Kind::TooLarge, words.size()},
      {"inflated-deflate.docx", testing::make_docx(document, ZipMethod::Deflate), Kind::TooLarge, words.size() + 1},
      {"inflated-zstd.docx", testing::make_docx(document, ZipMethod::Zstd), Kind::TooLarge, words.size() + 1},
      {"text.html", references, Kind::TooLarge, references.size() / 5 * 6},
      // Its only sheet beyond the bound: too large, not without text.
      {"cells.xlsx", xlsx, Kind::TooLarge, 5 * 20'000 + 4},
      {"cyrillic.doc", testing::word6_file(russian), Kind::TooLarge, 70'000},
  };
  for (const Case& c : cases) {
    std::string path = write(c.name, c.bytes);
    ExtractOutcome full = extract_text(path);
    ASSERT_EQ(full.kind, Kind::Text) << c.name;
    EXPECT_EQ(full.text.size(), c.text_size) << c.name;
    uint64_t previous = set_extraction_limit_for_test(kLowered);
    ExtractOutcome lowered = extract_text(path);
    set_extraction_limit_for_test(previous);
    EXPECT_EQ(lowered.kind, c.lowered) << c.name;
    EXPECT_LE(lowered.text.size(), kLowered) << c.name;
  }
}

// The packages of the field reports: one whose part claims 256 MiB from 856
// bytes, one whose 20-odd KB of zstd inflate to 96 MiB of markup. Under a
// bound of 4 MiB both are too large (the claim passes what may be inflated,
// the markup's text passes the bound), and neither costs the memory it asks
// for: the body is parsed as it inflates.
TEST_F(ExtractText, CompressedBombsAreTooLargeWithoutTheirAllocation) {
  testing::RawEntry claim{testing::compress(std::string(800, ' '), testing::ZipMethod::Zstd), 256u << 20, 0};
  std::string claiming = testing::make_zip({{"word/document.xml", "", testing::ZipMethod::Zstd, claim}});
  testing::RawEntry inflating = testing::zstd_repeated(
      "<w:document><w:body>", "<w:p><w:r><w:t>lorem ipsum dolor sit amet</w:t></w:r></w:p>", (96u << 20) / 56,
      "</w:body></w:document>");
  std::string bomb = testing::make_zip({{"word/document.xml", "", testing::ZipMethod::Zstd, inflating}});
  const uint64_t previous = set_extraction_limit_for_test(4u << 20);
  for (const auto& [name, bytes] : {std::pair{"claim.docx", claiming}, std::pair{"bomb.docx", bomb}}) {
    std::string path = write(name, bytes);
    EXPECT_LT(bytes.size(), 64u << 10) << name;
    EXPECT_EQ(extract_text(path).kind, Kind::TooLarge) << name;
    EXPECT_LT(testing::peak_growth_mib([&] { (void)extract_text(path); }), 16) << name;
  }
  set_extraction_limit_for_test(previous);
}

// Word text grows as it is read: a byte of Windows-1252 ("\x80", the euro
// sign) takes three in UTF-8. A document whose text passes the bound is
// too large once its text does, not after three times the bound is built.
TEST_F(ExtractText, WordTextStopsAtTheBound) {
  testing::Word6Document euros;
  euros.main.assign(6u << 20, '\x80');
  const std::string path = write("euros.doc", testing::word6_file(euros));
  const uint64_t previous = set_extraction_limit_for_test(8u << 20);
  // The file and its stream, 6 MiB each, and the text up to the bound (36
  // MiB in all under AddressSanitizer; 61 with the text built whole).
  EXPECT_LT(testing::peak_growth_mib([&] { (void)extract_text(path); }), 48);
  EXPECT_EQ(extract_text(path).kind, Kind::TooLarge);
  set_extraction_limit_for_test(previous);
}

// The string tables of the field reports in miniature: a few hundred
// kilobytes of empty strings, 4 bytes of memory apiece, in both formats,
// under a bound of 1 MiB. Their costs in memory exceed it long
// before the file does; the same workbooks with ten strings read.
TEST_F(ExtractText, StringTablesOfEmptyItemsAreTooLarge) {
  auto xlsx = [](int count) {
    std::string items;
    for (int i = 0; i < count; ++i) items += "<si/>";
    return testing::make_zip(
        {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", testing::ZipMethod::Deflate},
         {"xl/sharedStrings.xml", "<sst><si><t>first</t></si>" + items + "</sst>", testing::ZipMethod::Deflate},
         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c><v>7</v></c></row></sheetData></worksheet>",
          testing::ZipMethod::Deflate}});
  };
  const FileCase cases[] = {
      {"strings.xlsx", xlsx(300'000), Kind::TooLarge, ""},
      {"strings.xls", testing::make_xls_of_empty_strings(300'000), Kind::TooLarge, ""},
      {"few-strings.xlsx", xlsx(10), Kind::Text, "first 7"},
      {"few-strings.xls", testing::make_xls_of_empty_strings(10), Kind::Text, ""},
  };
  const uint64_t previous = set_extraction_limit_for_test(1 << 20);
  for (const FileCase& c : cases) {
    ASSERT_LT(c.bytes.size(), 1u << 20) << c.name;
    ExtractOutcome outcome = extract_text(write(c.name, c.bytes));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
  set_extraction_limit_for_test(previous);
}

// A run's cancel ends the read of a workbook between its sheets, of either
// format: the file is not read, whatever it holds, and is read again later.
TEST_F(ExtractText, ACancelEndsAWorkbookBetweenSheets) {
  const std::string xlsx = testing::make_zip(
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\"/><sheet name=\"B\"/></sheets></workbook>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
       {"xl/worksheets/sheet2.xml", "<worksheet><sheetData><row><c><v>2</v></c></row></sheetData></worksheet>"}});
  const std::string xls = testing::make_compound_file(
      "Workbook", testing::biff_workbook(0x0600, "", {{"A", testing::biff_number(0, 0, 1)},
                                                      {"B", testing::biff_number(0, 0, 2)}}));
  for (const auto& [name, bytes] : {std::pair{"book.xlsx", xlsx}, std::pair{"book.xls", xls}}) {
    SCOPED_TRACE(name);
    const std::string path = write(name, bytes);
    EXPECT_EQ(extract_text(path, {nullptr, [] { return false; }}).text, "1 2");
    // Cancelled once the first sheet is read.
    int asked = 0;
    ExtractOutcome cancelled = extract_text(path, {nullptr, [&] { return ++asked > 1; }});
    EXPECT_EQ(cancelled.kind, Kind::NotRead);
    EXPECT_EQ(asked, 2);
  }
}

TEST_F(ExtractText, PathsWithoutAUsableNameAreUnsupported) {
  EXPECT_EQ(extract_text((dir_ / "..").string()).kind, Kind::Unsupported);
  EXPECT_EQ(extract_text("/").kind, Kind::Unsupported);
  EXPECT_EQ(extract_text("").kind, Kind::Unsupported);
}

}  // namespace
}  // namespace tarnwick
