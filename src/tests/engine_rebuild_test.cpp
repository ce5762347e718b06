// What setup makes of an index folder with the real engine, by what the
// folder holds: a new index, the index kept, or a rebuild under the mark,
// which deletes the index's own files and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "quorlin/index/index.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/setup.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Stem used for segment-like file names in the cases below.
const std::string kSegment = "0a1a2a3a4a5a6a7a8a9aaabacadaeafa";

// Returns the sorted top-level entry names of dir, used to compare the folder before and after
// setup.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(EngineRebuild, TheFolderContentDecidesBetweenANewIndexAndARebuild) {
  enum class Outcome { Created, Kept, Rebuilt };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    Outcome outcome;
  };
  // Builds a fill step that writes each given file with its text; put({}) leaves the folder empty.
  auto put = [](std::initializer_list<std::pair<std::string, std::string>> files) {
    return [files = std::vector<std::pair<std::string, std::string>>(files)](const fs::path& dir) {
      for (const auto& [name, text] : files) testing::write_file(dir / name, text);
    };
  };
  // Creates a real index with the application's schema, then overwrites meta.json when meta is not
  // null.
  auto app_index = [](const char* meta) {
    return [meta](const fs::path& dir) {
      ASSERT_TRUE(quorlin::Index::create_in_dir(dir.string(), build_app_schema()).has_value());
      if (meta != nullptr) testing::write_file(dir / "meta.json", meta);
    };
  };
  // Lock files, an empty list, or a list naming only meta.json are not index content, so a new
  // index is created; a segment-like file, or a list that names one or cannot be parsed, leads to
  // a rebuild.
  const Case cases[] = {
      {"a new folder", put({}), Outcome::Created},
      {"only lock files", put({{".quorlin-writer.lock", ""}, {".quorlin-meta.lock", ""}}), Outcome::Created},
      {"a list of no file", put({{".managed.json", "[]\n"}}), Outcome::Created},
      {"a creation cut short: a list of meta.json alone, a temporary file",
       put({{".managed.json", "[\"meta.json\"]\n"}, {".tmpAbC123", "{"}}), Outcome::Created},
      {"the app's own index", app_index(nullptr), Outcome::Kept},
      {"meta.json lost, a segment file left", put({{kSegment + ".idx", "data"}}), Outcome::Rebuilt},
      {"meta.json lost, a delete file left", put({{kSegment + ".42.del", "data"}}), Outcome::Rebuilt},
      {"meta.json lost, the list names a segment file",
       put({{".managed.json", "[\"" + kSegment + ".store\",\"meta.json\"]\n"}}), Outcome::Rebuilt},
      {"meta.json lost, the list damaged", put({{".managed.json", "[\"meta.js"}}), Outcome::Rebuilt},
      {"meta.json damaged", app_index("{ not json"), Outcome::Rebuilt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorlin::TempFolder folder;
    const fs::path dir = folder.path();
    c.fill(dir);
    // Not the index's: a rebuild keeps them.
    testing::write_file(dir / "notes.txt", "mine");
    // A folder with a segment-like name must also survive, which shows the rebuild deletes by what
    // it owns and not by pattern.
    fs::create_directories(dir / (kSegment + ".pos"));
    const std::set<std::string> before = names_in(dir);
    IndexBackend backend;
    auto opened = open_or_rebuild_index(dir, build_app_schema(), backend);
    // A null engine index means setup went on without one, which none of these cases expects.
    if (!opened || engine_index(opened->index.get()) == nullptr) {
      ADD_FAILURE() << (opened ? "no index" : opened.error());
      continue;
    }
    EXPECT_EQ(opened->created, c.outcome == Outcome::Created);
    EXPECT_EQ(opened->needs_reindex, c.outcome == Outcome::Rebuilt);
    EXPECT_EQ(opened->index->unfinished(), c.outcome == Outcome::Rebuilt);
    const std::set<std::string> after = names_in(dir);
    if (c.outcome == Outcome::Rebuilt) {
      // After a rebuild, only the two lock files, a new meta.json and the two foreign entries are
      // left.
      EXPECT_EQ(after, (std::set<std::string>{".quorlin-meta.lock", ".quorlin-writer.lock", kSegment + ".pos",
                                              "meta.json", "notes.txt"}));
    } else {
      EXPECT_TRUE(after.contains("notes.txt") && after.contains(kSegment + ".pos"));
    }
    if (c.outcome == Outcome::Kept) {
      // A kept index loses no entry it had before setup.
      EXPECT_TRUE(std::ranges::includes(after, before));
    }
    // A second start keeps what the first one made, the mark included.
    opened->index.reset();
    auto again = open_or_rebuild_index(dir, build_app_schema(), backend);
    if (!again) {
      ADD_FAILURE() << again.error();
      continue;
    }
    EXPECT_FALSE(again->created);
    // A rebuilt folder still needs a reindex on the second start, because its mark stays until a
    // commit replaces it.
    EXPECT_EQ(again->needs_reindex, c.outcome == Outcome::Rebuilt);
    EXPECT_TRUE(std::ranges::includes(names_in(dir), after));
  }
}

// A list that cannot be read for a reason of the system says nothing of
// the index: setup reports it and changes nothing.
TEST(EngineRebuild, AnUnreadableListIsNoDamage) {
  quorlin::TempFolder folder;
  const fs::path dir = folder.path();
  // A folder in place of .managed.json makes reading it fail with a system error, which must not
  // count as damage: setup returns the error and deletes nothing.
  fs::create_directories(dir / ".managed.json");
  IndexBackend backend;
  auto opened = open_or_rebuild_index(dir, build_app_schema(), backend);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("Is a directory"), std::string::npos) << opened.error();
  EXPECT_EQ(names_in(dir), std::set<std::string>{".managed.json"});
}

}  // namespace
}  // namespace tarnwick
