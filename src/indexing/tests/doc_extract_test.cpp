#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cfb_test_support.h"
#include "index_job_fixture.h"
#include "word6_writer.h"
#include "xls_writer.h"

namespace tarnwick {
namespace {

class DocRun : public jobtest::JobFixture {
 protected:
  // The body of the one document of `name`.
  std::string body_of(const std::string& name) const {
    const std::string path = canonical_docs() + "/" + name;
    for (const jobtest::ModelDocument* doc : model_.live()) {
      if (!doc->holds(fields_.file_path.field_id(), path)) continue;
      auto at = doc->values.find(fields_.body.field_id());
      if (at != doc->values.end() && !at->second.empty()) return at->second.front();
    }
    return {};
  }

  // The lines a run over the documents written puts on standard error,
  // sorted; the run must index `indexed` files and skip `skipped`.
  std::vector<std::string> run_lines(uint64_t indexed, uint64_t skipped) {
    register_state({docs_.string()});
    ::testing::internal::CaptureStderr();
    auto summary = run_model();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(summary.has_value()) << summary.error();
    if (summary) {
      EXPECT_EQ(summary->indexed, indexed);
      EXPECT_EQ(summary->skipped, skipped);
    }
    return jobtest::sorted_lines(errors);
  }

  // The line that names document `name` unreadable for `reason`.
  std::string unreadable_line(const std::string& name, const std::string& reason) const {
    return "[tarnwick] skipped unreadable file " + canonical_docs() + "/" + name + " (" + reason + ")\n";
  }
};

// Word 6.0 and 95 files are indexed, real ones (of Western and Far East
// editions) and one fast-saved in Russian; a .doc that stays unreadable is
// named with its reason.
TEST_F(DocRun, Word6And95FilesAreIndexedAndTheOthersNamedWithTheirReason) {
  for (const char* name : {"word6-95/Word6.doc", "word6-95/Word95.doc", "word6-95-fareast/Bug51944.doc",
                           "word6-95-fareast/ooo17498-1.doc"}) {
    auto bytes = testing::read_file(testing::sample_dir() / name);
    ASSERT_FALSE(bytes.empty()) << name;
    write(std::filesystem::path(name).filename().string(), std::string(bytes.begin(), bytes.end()));
  }
  testing::Word6Document russian;
  russian.fib_version = 104;
  russian.lid = 0x0419;
  russian.pieces = {"\xC4\xEE\xE3\xEE\xE2\xEE\xF0 ", "\xE0\xF0\xE5\xED\xE4\xFB\r"};
  write("russian.doc", testing::word6_file(russian));
  testing::Word6Document locked;
  locked.flags = 0x0100;
  locked.main = "sealed\r";
  write("locked.doc", testing::word6_file(locked));
  std::string winword2 = "\xDB\xA5\x2D\x00";
  winword2.resize(2048, '\0');
  write("old.doc", winword2);
  EXPECT_EQ(run_lines(5, 2), (std::vector<std::string>{
                                 unreadable_line("locked.doc", "Word document is encrypted"),
                                 unreadable_line("old.doc", "Word document older than Word 6.0"),
                             }));
  EXPECT_EQ(body_of("Word6.doc"), "The quick brown fox jumps over the lazy dog");
  EXPECT_NE(body_of("Word95.doc").find("Has some RED text and some BLUE BOLD text"), std::string::npos);
  EXPECT_EQ(body_of("russian.doc"), "Договор аренды");
  EXPECT_NE(body_of("Bug51944.doc").find("Many thanks for"), std::string::npos);
  EXPECT_TRUE(body_of("ooo17498-1.doc").starts_with("管理組合役員各位\n\n理事会開催のお知らせ"));
}

// Workbooks that Excel opens without asking for a password are indexed;
// an .xls that stays unreadable is named with its reason, as a .doc is.
TEST_F(DocRun, WorkbooksOfTheDefaultPasswordAreIndexedAndTheOthersNamedWithTheirReason) {
  const struct {
    const char* folder;
    const char* name;
  } samples[] = {{"xls-default-password", "60284.xls"},
                 {"xls-default-password", "50833.xls"},
                 {"xls-default-password", "pwtest3.xls"},
                 {"xls-real-password", "password.xls"},
                 {"xls-real-password", "xor-encryption-abc.xls"}};
  for (const auto& sample : samples) {
    auto bytes = testing::read_file(testing::sample_dir() / sample.folder / sample.name);
    ASSERT_FALSE(bytes.empty()) << sample.name;
    write(sample.name, std::string(bytes.begin(), bytes.end()));
  }
  write("excel4.xls",
        testing::biff_record(0x0409, std::string("\0\0\x10\0\0\0", 6)) + testing::biff_record(0x000A, ""));
  write("damaged.xls", "not a workbook");
  EXPECT_EQ(run_lines(3, 4), (std::vector<std::string>{
                                 unreadable_line("damaged.xls", "damaged workbook"),
                                 unreadable_line("excel4.xls", "workbook older than Excel 5.0"),
                                 unreadable_line("password.xls", "encrypted workbook"),
                                 unreadable_line("xor-encryption-abc.xls", "encrypted workbook"),
                             }));
  EXPECT_NE(body_of("60284.xls").find("PI PAD Attenuator"), std::string::npos);
  EXPECT_NE(body_of("50833.xls").find("test cell value"), std::string::npos);
  EXPECT_EQ(body_of("pwtest3.xls"), "x");
}

}  // namespace
}  // namespace tarnwick
