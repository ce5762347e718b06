#include "tarnwick/core/folder_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorlin/testing/temp_folder.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

IndexedRoots roots(std::vector<std::string> folders) {
  return [folders] { return std::expected<std::vector<std::string>, std::string>(folders); };
}
using testing::write_file;

TEST(FolderRegistry, WrittenForm) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::string written;
  };
  const Case cases[] = {
      {"empty", {}, "[]"},
      {"one folder with a backslash", {"C:\\Cases"}, "[\n  \"C:\\\\Cases\"\n]"},
      {"two folders", {"/a", "/b c"}, "[\n  \"/a\",\n  \"/b c\"\n]"},
      {"quote, slash and non-ASCII kept", {"/d\"x/\xC3\xA9"}, "[\n  \"/d\\\"x/\xC3\xA9\"\n]"},
      {"control characters", {std::string("\b\t\n\f\r\x01\x1f", 7)},
       "[\n  \"\\b\\t\\n\\f\\r\\u0001\\u001f\"\n]"},
      {"duplicates kept", {"/a", "/a"}, "[\n  \"/a\",\n  \"/a\"\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_folder_list(c.folders), c.written);
    EXPECT_EQ(parse_folder_list(c.written), c.folders);
  }
  EXPECT_EQ(format_folder_list({"C:\\Cases"}).size(), 17u);
}

TEST(FolderRegistry, ReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<std::string>> list;
  };
  const Case cases[] = {
      {"empty array", "[]", std::vector<std::string>{}},
      {"white space around", " \t\r\n[ \"a\" ,\n\"b\" ]\n ", std::vector<std::string>{"a", "b"}},
      {"escapes and a surrogate pair", R"(["\u00e9\ud83d\ude00\/\\"])",
       std::vector<std::string>{"\xC3\xA9\xF0\x9F\x98\x80/\\"}},
      {"trailing comma", R"(["a",])", std::nullopt},
      {"number element", R"(["a", 1])", std::nullopt},
      {"text after the array", R"(["a"] x)", std::nullopt},
      {"second array", R"([] [])", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF[]", std::nullopt},
      {"empty file", "", std::nullopt},
      {"missing bracket", R"(["a")", std::nullopt},
      {"object", R"({"a": "b"})", std::nullopt},
      {"bare string", R"("a")", std::nullopt},
      {"invalid UTF-8 in a string", "[\"\xFF\"]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_folder_list(c.text), c.list);
  }
}

TEST(FolderRegistry, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("  C:\\Cases\r\n"), "C:\\Cases");
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0\xE3\x80\x80/x y\xE2\x80\xA8"), "/x y");  // NBSP, ideographic, LS
  EXPECT_EQ(trim_unicode_white_space(" \t\n"), "");
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B/x"), "\xE2\x80\x8B/x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_white_space("/x\xFF"), std::nullopt);
}

class FolderFiles : public ::testing::Test {
 protected:
  fs::path registry() const { return fs::path(dir_.path()) / "indexed-folders.json"; }
  fs::path legacy() const { return fs::path(dir_.path()) / "indexed-root.txt"; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  quorlin::TempFolder dir_;
};

TEST_F(FolderFiles, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  write_file(registry(), "[\n  \"/old\"\n]");
  ASSERT_TRUE(write_folder_file(registry().string(), {"/new"}).has_value());
  EXPECT_EQ(read_file(registry()), "[\n  \"/new\"\n]");
  EXPECT_EQ(entries(), std::vector<std::string>{"indexed-folders.json"});
}

TEST_F(FolderFiles, WriteCreatesMissingParents) {
  const fs::path nested = fs::path(dir_.path()) / "a" / "b" / "indexed-folders.json";
  ASSERT_TRUE(write_folder_file(nested.string(), {}).has_value());
  EXPECT_EQ(read_file(nested), "[]");
}

TEST_F(FolderFiles, FailedWriteKeepsTheOldFileAndCleansUp) {
  // A folder in the registry's place: the rename fails after the temporary
  // file was written.
  fs::create_directory(registry());
  auto written = write_folder_file(registry().string(), {"/x"});
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
  EXPECT_EQ(entries(), std::vector<std::string>{"indexed-folders.json"});
  EXPECT_TRUE(fs::is_directory(registry()));

  // A file in the place of the parent folder.
  const fs::path blocked = fs::path(dir_.path()) / "file" / "indexed-folders.json";
  write_file(fs::path(dir_.path()) / "file", "x");
  auto under_file = write_folder_file(blocked.string(), {"/x"});
  ASSERT_FALSE(under_file.has_value());
  EXPECT_NE(under_file.error().find("(os error "), std::string::npos) << under_file.error();
}

TEST_F(FolderFiles, LoadAndMigrate) {
  struct Case {
    const char* name;
    std::optional<std::string> registry;
    std::optional<std::string> legacy;
    std::vector<std::string> list;
    std::optional<std::string> registry_after;  // nullopt: no file
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}, std::nullopt},
      {"registry only", "[\"/a\",\"/a\"]", std::nullopt, {"/a", "/a"}, "[\"/a\",\"/a\"]"},
      {"unreadable registry: the index's folders", "[\"/a\",]", std::nullopt, {"/i"}, "[\n  \"/i\"\n]"},
      {"legacy with white space", std::nullopt, "  C:\\Cases\r\n", {"C:\\Cases"}, "[\n  \"C:\\\\Cases\"\n]"},
      {"legacy of white space only", std::nullopt, " \n ", {}, "[]"},
      {"empty registry rewritten", "[]", "/legacy", {}, "[]"},
      {"both valid: registry wins", "[ \"/r\" ]", "/legacy", {"/r"}, "[\n  \"/r\"\n]"},
      {"bad registry: legacy decides", "[1]", "/legacy", {"/legacy"}, "[\n  \"/legacy\"\n]"},
      {"legacy not UTF-8: empty", std::nullopt, "/x\xFF", {}, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(registry());
    fs::remove(legacy());
    if (c.registry) write_file(registry(), *c.registry);
    if (c.legacy) write_file(legacy(), *c.legacy);
    auto list = load_folder_list(registry().string(), legacy().string(), roots({"/i"}));
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, c.list);
    EXPECT_FALSE(fs::exists(legacy()));
    if (c.registry_after) {
      EXPECT_EQ(read_file(registry()), *c.registry_after);
    } else {
      EXPECT_FALSE(fs::exists(registry()));
    }
    // Every registry that could not be read is kept.
    const fs::path kept = registry().string() + ".damaged";
    EXPECT_EQ(fs::exists(kept), c.registry && !parse_folder_list(*c.registry));
    if (fs::exists(kept)) {
      EXPECT_EQ(read_file(kept), *c.registry);
    }
    fs::remove(kept);
  }
}

TEST_F(FolderFiles, MigrationWriteFailureFailsAndKeepsTheLegacyFile) {
  fs::create_directory(registry());
  write_file(legacy(), "/legacy");
  auto list = load_folder_list(registry().string(), legacy().string(), roots({"/i"}));
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(legacy()));
}

TEST_F(FolderFiles, SaveWritesFirstThenReplacesMemory) {
  AppState state(registry().string(), IndexFields{}, nullptr, {"/kept"}, false);
  ASSERT_TRUE(save_folders(state, {"/a", "/b"}).has_value());
  EXPECT_EQ(read_folders(state), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(read_file(registry()), "[\n  \"/a\",\n  \"/b\"\n]");

  fs::remove(registry());
  fs::create_directory(registry());
  EXPECT_FALSE(save_folders(state, {"/c"}).has_value());
  EXPECT_EQ(read_folders(state), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(FolderFiles, PoisonedFoldersLock) {
  AppState state(registry().string(), IndexFields{}, nullptr, {}, false);
  try {
    auto guard = state.folders.lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_folders(state).error(), "poisoned lock: another task failed inside");
  auto saved = save_folders(state, {"/a"});
  EXPECT_EQ(saved.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(registry()));  // the write happens under the lock
}

TEST_F(FolderFiles, ADamagedRegistryIsKeptAndRebuiltFromTheIndex) {
  struct Case {
    const char* name;
    std::string damaged;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"cut short", "[\n  \"/a\",\n  \"/b"},
      {"not JSON", "\x00\x01garbage"},
      {"byte-order mark", "\xEF\xBB\xBF[\"/a\"]"},
      {"not UTF-8", "[\"/a\xFF\"]"},
      {"an object", R"({"folders":["/a"]})"},
  };
  const std::vector<std::string> indexed = {"/cases", "/more cases"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(registry(), c.damaged);
    ::testing::internal::CaptureStderr();
    auto list = load_folder_list(registry().string(), legacy().string(), roots(indexed));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, indexed);
    EXPECT_EQ(read_file(registry()), format_folder_list(indexed));
    EXPECT_EQ(read_file(registry().string() + ".damaged"), c.damaged);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("indexed-folders.json.damaged; 2 folders taken from the index"), std::string::npos) << err;
  }
  // An index that cannot be read leaves the damaged file in place, as it was.
  write_file(registry(), "[1]");
  ::testing::internal::CaptureStderr();
  auto list = load_folder_list(registry().string(), legacy().string(),
                               [] { return std::expected<std::vector<std::string>, std::string>(std::unexpect, "bad"); });
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, std::vector<std::string>{});
  EXPECT_EQ(read_file(registry()), "[1]");
  EXPECT_EQ(read_file(registry().string() + ".damaged"), "[1]");
}

}  // namespace
}  // namespace tarnwick
