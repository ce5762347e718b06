#include "tarnwick/indexing/extract_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "quorlin/common/panic.h"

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

TEST_F(ExtractText, PlainAndHtmlFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    ExtractOutcome outcome = extract_text(write(c.name, c.bytes));
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
  }
}

TEST_F(ExtractText, DocxAndXlsxByExtension) {
  std::string docx = testing::make_docx(testing::word_document("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>"));
  EXPECT_EQ(extract_text(write("a.DOCX", docx)).text, "Hi ");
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
  set_reader_hook_for_test(nullptr);
  EXPECT_EQ(extract_text(docx).text, "x ");
}

TEST_F(ExtractText, PathsWithoutAUsableNameAreUnsupported) {
  EXPECT_EQ(extract_text((dir_ / "..").string()).kind, Kind::Unsupported);
  EXPECT_EQ(extract_text("/").kind, Kind::Unsupported);
  EXPECT_EQ(extract_text("").kind, Kind::Unsupported);
}

}  // namespace
}  // namespace tarnwick
