// PDFs through the real program: its PDF reader process is found beside it,
// and cancel_work stops a run that is reading a PDF that would take minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "../../indexing/tests/pdf_writer.h"
#include "headless_run.h"
#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessRun;

// Each test gets its own temporary folder; the data folder and the documents all live inside it.
class HeadlessPdf : public ::testing::Test {
 protected:
  // fs::canonical needs the folder to exist, so it is created first.
  std::string folder(const std::string& name) {
    fs::create_directories(dir_.join(name));
    return fs::canonical(dir_.join(name)).string();
  }
  // Every program a test starts is pointed at the same data folder, so a later run sees what an
  // earlier one indexed.
  std::string env() const { return fmt::format("XDG_DATA_HOME='{}'", dir_.join("data")); }
  // The doubled braces are fmt escapes for the literal JSON braces.
  static std::string add_folder(const std::string& path) {
    return fmt::format(R"({{"id":1,"cmd":"add_folder","args":{{"path":"{}"}}}})", path);
  }

  quorlin::TempFolder dir_;
};

TEST_F(HeadlessPdf, APdfIsReadAndACancelStopsARunInTheMiddleOfOne) {
  const std::string docs = folder("docs");
  std::ofstream(docs + "/lease.pdf", std::ios::binary) << testing::pdf_of_lines({"Tenancy agreement of Brandt"});
  HeadlessRun added = headless::run_in_turn(
      dir_.path(), env(),
      {add_folder(docs), R"({"id":2,"cmd":"search_documents","args":{"query":"tenancy","exact":false,"folders":[")" +
                             docs + R"("],"limit":10}})"});
  // The trailing comma keeps "indexed":1 from also matching counts such as 10 or 12.
  EXPECT_NE(added.replies[1].find(R"("indexed":1,)"), std::string::npos) << added.replies[1] << added.stderr_text;
  EXPECT_NE(added.replies[2].find(R"("file_name":"lease.pdf")"), std::string::npos) << added.replies[2];

  // Minutes of poppler's time; the reader's own limit is two minutes.
  const std::string slow = folder("slow");
  std::ofstream(slow + "/slow.pdf", std::ios::binary) << testing::pdf_of_one_line_repeated(3'600'000);
  std::ofstream(dir_.join("in.jsonl")) << add_folder(slow) << "\n";
  // Removed first so that the grep below can only see this run's output.
  fs::remove(dir_.join("out.jsonl"));
  const auto started = std::chrono::steady_clock::now();
  // The script sends the add, polls for work-started up to 400 times at 0.05 s (about 20 s), waits
  // 2 s more so the reader is inside slow.pdf, then sends the cancel.
  HeadlessRun cancelled = headless::run_headless_fed(
      dir_.path(), env(),
      "cat in.jsonl; for i in $(seq 400); do grep -qs work-started out.jsonl && break; sleep 0.05; done; sleep 2; "
      R"(echo '{"id":2,"cmd":"cancel_work","args":{}}')");
  // This time covers the whole script: up to about 22 s of waiting, plus the run itself.
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(cancelled.replies[1].find(R"("skipped":0,"unchanged":1,"cancelled":true)"), std::string::npos)
      << cancelled.replies[1] << cancelled.stderr_text;
  EXPECT_LT(took, std::chrono::seconds(60)) << "the reader was killed, not waited for";
}

}  // namespace
}  // namespace tarnwick
