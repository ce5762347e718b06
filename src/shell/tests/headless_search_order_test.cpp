// Searches sent back to back to one running program, as the window sends
// them while the user types: the later one always answers for itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "headless_process.h"
#include "quorlin/common/json_reader.h"
#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using headless::HeadlessProcess;

// The file names of a search answer's hits, or the answer itself when it is
// not a list.
std::string hit_names(const std::string& answer) {
  auto value = quorlin::parse_json(answer);
  if (!value || !value->is_array()) return answer;
  std::string names;
  for (const quorlin::JsonValue& hit : value->elements()) {
    const quorlin::JsonValue* name = hit.is_object() ? hit.find("file_name") : nullptr;
    names += (name != nullptr && name->is_string() ? name->as_string() : "?") + ";";
  }
  return names;
}

TEST(HeadlessSearchOrder, TheLaterOfTwoSearchesSentBackToBackAnswersItsHits) {
  quorlin::TempFolder dir;
  const fs::path files = fs::path(dir.path()) / "files";
  fs::create_directories(files);
  std::ofstream(files / "alpha.txt") << "alpha\n";
  std::ofstream(files / "beta.txt") << "beta\n";
  const std::string folder = fs::canonical(files).string();
  HeadlessProcess process({fs::path(dir.path()) / "data", fs::path(dir.path()) / "err.txt"});
  ASSERT_TRUE(process.answer("add_folder", fmt::format(R"({{"path":"{}"}})", folder)).starts_with(R"({"indexed":2,)"))
      << process.stderr_text();

  const auto args = [&](std::string_view word) {
    return fmt::format(R"({{"query":"{}","folders":["{}"]}})", word, folder);
  };
  int wrong = 0;
  std::string first_wrong;
  for (int pair = 0; pair < 400; ++pair) {
    const std::string earlier = pair % 2 == 0 ? "alpha" : "beta";
    const std::string later = pair % 2 == 0 ? "beta" : "alpha";
    const uint64_t a = process.send("search_documents", args(earlier));
    const uint64_t b = process.send("search_documents", args(later));
    const std::string later_hits = hit_names(HeadlessProcess::answer_of(process.reply(b)));
    // The earlier one answers its hits or, superseded, none.
    const std::string earlier_hits = hit_names(HeadlessProcess::answer_of(process.reply(a)));
    if (later_hits != later + ".txt;" || (earlier_hits != earlier + ".txt;" && !earlier_hits.empty())) {
      if (wrong++ == 0) first_wrong = fmt::format("pair {}: {} then {}", pair, earlier_hits, later_hits);
    }
  }
  EXPECT_EQ(wrong, 0) << "first: " << first_wrong;
}

}  // namespace
}  // namespace tarnwick
