/*
 * Tests the folder registry: the JSON form of the folder list and its reader, white-space
 * trimming, whole-file writes of the registry, and loading with migration from the older
 * plain-text file. They also cover recovery of an unreadable registry from the index's roots and
 * from the damaged file's own text, and changes made under the registry lock by two states at
 * once. Each FolderFiles test works in its own temporary folder and compares file contents byte
 * for byte with format_folder_list. The disk-full and poisoned-lock cases check that memory and
 * files stay as they were when a write fails.
 */
#include "tarnwick/core/folder_registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "quorlin/testing/temp_folder.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Stands in for the index's root terms: a loader callback that always returns the given folders.
IndexedRoots roots(std::vector<std::string> folders) {
  return [folders] { return std::expected<std::vector<std::string>, std::string>(folders); };
}
using testing::write_file;

// Each case round-trips: the formatted text parses back to the same list, duplicates included, and
// non-ASCII bytes are written as they are, not escaped.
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
  // 17 bytes: bracket, newline, two spaces, 11 for the quoted path with its backslash doubled,
  // newline and bracket.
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

// Trimming covers Unicode white space at both ends, not only ASCII, leaves a zero-width space, and
// gives nullopt for input that is not UTF-8.
TEST(FolderRegistry, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("  C:\\Cases\r\n"), "C:\\Cases");
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0\xE3\x80\x80/x y\xE2\x80\xA8"), "/x y");  // NBSP, ideographic, LS
  EXPECT_EQ(trim_unicode_white_space(" \t\n"), "");
  EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8B/x"), "\xE2\x80\x8B/x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_white_space("/x\xFF"), std::nullopt);
}

// entries() lists the folder's names in sorted order, so a test can prove that no temporary or
// extra file is left.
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

// A write replaces the whole content, and only the registry itself is left in the folder.
TEST_F(FolderFiles, WriteReplacesWholeAndLeavesNoTemporaryFile) {
  write_file(registry(), "[\n  \"/old\"\n]");
  ASSERT_TRUE(write_folder_file(registry().string(), {"/new"}).has_value());
  EXPECT_EQ(read_file(registry()), "[\n  \"/new\"\n]");
  EXPECT_EQ(entries(), std::vector<std::string>{"indexed-folders.json"});
}

// Missing parent folders are created, and an empty list is written as "[]".
TEST_F(FolderFiles, WriteCreatesMissingParents) {
  const fs::path nested = fs::path(dir_.path()) / "a" / "b" / "indexed-folders.json";
  ASSERT_TRUE(write_folder_file(nested.string(), {}).has_value());
  EXPECT_EQ(read_file(nested), "[]");
}

// A failed write returns an error carrying the OS error, removes its temporary file and leaves the
// old entry untouched.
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

// With neither file present, nothing is written. A registry that parses is the list and is
// rewritten in the formatted form only when a legacy file was also present; one that does not
// parse gives way to the legacy file, or when there is none, to the index's roots. The legacy text
// is trimmed and taken as one folder, or as none when it is only white space or not UTF-8, and the
// legacy file is always removed.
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
    // Both files are removed first, because every case reuses the fixture's folder.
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
    // A .damaged copy exists only when a registry was given that does not parse, e.g. "[1]" in the
    // case where the legacy file decides.
    EXPECT_EQ(fs::exists(kept), c.registry && !parse_folder_list(*c.registry));
    if (fs::exists(kept)) {
      EXPECT_EQ(read_file(kept), *c.registry);
    }
    fs::remove(kept);
  }
}

// When the migrated list cannot be written, the load fails with the OS error and the legacy file
// stays for the next start.
TEST_F(FolderFiles, MigrationWriteFailureFailsAndKeepsTheLegacyFile) {
  write_file(legacy(), "/legacy");
  std::expected<std::vector<std::string>, std::string> list;
  {
    testing::NoRoomToWrite full_disk;
    list = load_folder_list(registry().string(), legacy().string(), roots({"/i"}));
  }
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(legacy()));
}

// save_folders writes the file before it replaces the in-memory list, so after the failed write
// the state still reads the last list saved.
TEST_F(FolderFiles, SaveWritesFirstThenReplacesMemory) {
  AppState state(registry().string(), IndexFields{}, nullptr, {"/kept"}, false);
  ASSERT_TRUE(save_folders(state, {"/a", "/b"}).has_value());
  EXPECT_EQ(read_folders(state), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(read_file(registry()), "[\n  \"/a\",\n  \"/b\"\n]");

  {
    testing::NoRoomToWrite full_disk;
    EXPECT_FALSE(save_folders(state, {"/c"}).has_value());
  }
  EXPECT_EQ(read_folders(state), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(**state.folders.lock(), (std::vector<std::string>{"/a", "/b"}));
}

// A lock left by an exception counts as poisoned: reads and saves then fail with the same text.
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

// For every damaged form, the file is kept unchanged as .damaged, the index's roots become the
// list and are written, and exactly one line goes to stderr.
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
    // The .damaged copy from the previous case is removed, so each case checks its own copy.
    fs::remove(registry().string() + ".damaged");
    write_file(registry(), c.damaged);
    ::testing::internal::CaptureStderr();
    auto list = load_folder_list(registry().string(), legacy().string(), roots(indexed));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, indexed);
    EXPECT_EQ(read_file(registry()), format_folder_list(indexed));
    EXPECT_EQ(read_file(registry().string() + ".damaged"), c.damaged);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // 2 is the number of indexed roots returned by roots(indexed).
    EXPECT_NE(err.find("indexed-folders.json.damaged; 2 folders taken from the index"), std::string::npos) << err;
  }
  // An index that cannot be read leaves the damaged file in place, as it was.
  fs::remove(registry().string() + ".damaged");
  write_file(registry(), "[1]");
  ::testing::internal::CaptureStderr();
  auto list = load_folder_list(registry().string(), legacy().string(),
                               [] { return std::expected<std::vector<std::string>, std::string>(std::unexpect, "bad"); });
  ::testing::internal::GetCapturedStderr();
  // With the index unreadable, the list is empty and the registry stays in place as it was, while
  // a copy is also kept as .damaged.
  EXPECT_EQ(list, std::vector<std::string>{});
  EXPECT_EQ(read_file(registry()), "[1]");
  EXPECT_EQ(read_file(registry().string() + ".damaged"), "[1]");
}

// A registry path that is a link, a FIFO, a folder or an oversized file is moved to .damaged with
// its type kept and replaced by a regular file. Only the link to a readable list adds its folders,
// ahead of the index's "/i".
TEST_F(FolderFiles, ARegistryThatIsNoRegularFileIsKeptAsItIsAndReplaced) {
  const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere.json";
  const fs::path folder = fs::path(dir_.path()) / "cases";
  fs::create_directory(folder);
  write_file(elsewhere, fmt::format("[\"{}\"]", folder.string()));
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::file_type kept_type;
    std::vector<std::string> list;  // with the index's "/i"
  };
  const Case cases[] = {
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", registry()); }, fs::file_type::symlink,
       {"/i"}},
      {"a FIFO without a writer", [&] { ASSERT_EQ(::mkfifo(registry().c_str(), 0644), 0); }, fs::file_type::fifo,
       {"/i"}},
      {"a folder", [&] { fs::create_directory(registry()); }, fs::file_type::directory, {"/i"}},
      {"a link to a readable list", [&] { fs::create_symlink(elsewhere, registry()); }, fs::file_type::symlink,
       {folder.string(), "/i"}},
      {"a file beyond the size bound", [&] { write_file(registry(), std::string(9 << 20, ' ')); },
       fs::file_type::regular, {"/i"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(registry());
    fs::remove_all(registry().string() + ".damaged");
    c.make();
    ::testing::internal::CaptureStderr();
    auto list = load_folder_list(registry().string(), legacy().string(), roots({"/i"}));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(*list, c.list);
    EXPECT_EQ(fs::symlink_status(registry().string() + ".damaged").type(), c.kept_type);
    EXPECT_EQ(fs::symlink_status(registry()).type(), fs::file_type::regular);
    EXPECT_EQ(parse_folder_list(read_file(registry())), c.list);
  }
  // The link's target is read but never written through.
  EXPECT_EQ(read_file(elsewhere), fmt::format("[\"{}\"]", folder.string()));
}

TEST_F(FolderFiles, ARebuiltListKeepsTheFoldersTheDamagedFileStillNames) {
  const std::string a = (fs::path(dir_.path()) / "a").string();
  const std::string b = (fs::path(dir_.path()) / "b \"quoted\"").string();
  fs::create_directory(a);
  fs::create_directory(b);
  // Cut short inside its last entry; "/gone" is missing and "/i" is also indexed.
  const std::string full = format_folder_list({a, "/gone", b, "/i", "/relative/cut"});
  // Dropping the last 4 bytes cuts into the last entry, so the file no longer parses.
  const std::string damaged = full.substr(0, full.size() - 4);
  ASSERT_FALSE(parse_folder_list(damaged).has_value());
  write_file(registry(), damaged);
  ::testing::internal::CaptureStderr();
  auto list = load_folder_list(registry().string(), legacy().string(), roots({"/i", a}));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The damaged file's entries that name folders on disk come first (a and b; "/gone" and "/i" are
  // not on disk), then the index's roots not yet listed ("/i").
  EXPECT_EQ(list, (std::vector<std::string>{a, b, "/i"}));
  EXPECT_NE(err.find("1 folders taken from the index, 2 from the damaged file"), std::string::npos) << err;
  EXPECT_EQ(parse_folder_list(read_file(registry())), list);

  // With the index rebuilt or unreadable, the damaged file's folders are the list.
  fs::remove(registry().string() + ".damaged");
  write_file(registry(), damaged);
  ::testing::internal::CaptureStderr();
  // With no roots from the index, only the damaged file's folders that are on disk remain.
  list = load_folder_list(registry().string(), legacy().string(), roots({}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(list, (std::vector<std::string>{a, b}));
  EXPECT_EQ(parse_folder_list(read_file(registry())), list);
}

// Two processes on one data folder, each with its own AppState over the same
// registry file.
TEST_F(FolderFiles, ChangesOfTwoProcessesCompose) {
  // Two states over one file act like two processes; each update starts from the list the other
  // state saved, so neither loses the other's folders.
  AppState first(registry().string(), IndexFields{}, nullptr, {}, false);
  AppState second(registry().string(), IndexFields{}, nullptr, {}, false);
  auto add = [](AppState& state, std::string folder) {
    return update_folders(state, [&](std::vector<std::string>& list) { list.push_back(folder); });
  };
  ASSERT_TRUE(add(first, "/f0").has_value());
  ASSERT_TRUE(add(second, "/f1").has_value());
  // A change that removes nothing still leaves the other's folder.
  ASSERT_TRUE(update_folders(second, [](std::vector<std::string>& list) { std::erase(list, "/never"); }).has_value());
  const std::vector<std::string> both = {"/f0", "/f1"};
  EXPECT_EQ(read_folders(first), both);
  EXPECT_EQ(read_folders(second), both);

  for (int round = 0; round < 50; ++round) {
    const std::string one = fmt::format("/one{}", round);
    const std::string two = fmt::format("/two{}", round);
    std::thread other([&] { ASSERT_TRUE(add(second, two).has_value()); });
    ASSERT_TRUE(add(first, one).has_value());
    other.join();
    auto now = read_folders(first);
    ASSERT_TRUE(now.has_value());
    EXPECT_TRUE(std::ranges::find(*now, one) != now->end() && std::ranges::find(*now, two) != now->end()) << round;
  }
  // 102 is /f0 and /f1 plus one folder from each state in each of the 50 rounds.
  EXPECT_EQ(read_folders(first)->size(), 102u);

  // A damaged file: this process's last list stands in for it, and it is kept.
  write_file(registry(), "[\"/f0\",");
  ::testing::internal::CaptureStderr();
  auto saved = add(first, "/f2");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // 103: the 102 folders of this state's last list stand in for the damaged file, plus /f2.
  EXPECT_EQ(saved->size(), 103u);
  EXPECT_EQ(read_file(registry().string() + ".damaged"), "[\"/f0\",");
}

// A command's change, made with the list as taken back written beside the
// registry: taken back by a rename, on a full disk too, unless another
// process saved the list since, when it is taken back from that list, which
// takes room. The file beside goes with the change in every case.
TEST_F(FolderFiles, AChangeIsTakenBackOnAFullDiskUnlessTheListWasSavedSince) {
  AppState state(registry().string(), IndexFields{}, nullptr, {}, false);
  // apply adds /b and undo removes it; after another save, the undo is applied to that newer list.
  const FolderChange adding{
      .apply = [](std::vector<std::string>& list) { list.push_back("/b"); },
      .undo = [](std::vector<std::string>& list) { std::erase(list, "/b"); },
  };
  const std::vector<std::string> before = {"/a"};
  const std::vector<std::string> changed = {"/a", "/b"};
  enum class End { TakenBack, TakenBackAfterAnotherSave, Kept };
  for (End end : {End::TakenBack, End::TakenBackAfterAnotherSave, End::Kept}) {
    SCOPED_TRACE(static_cast<int>(end));
    ASSERT_TRUE(save_folders(state, before).has_value());
    auto lock = lock_folder_registry(registry().string());
    ASSERT_TRUE(lock.has_value()) << lock.error();
    {
      auto applied = apply_folder_change(state, adding, *lock);
      ASSERT_TRUE(applied.has_value()) << applied.error();
      // saved() is the list as written by the change.
      EXPECT_EQ(applied->saved(), changed);
      EXPECT_EQ(read_folders(state), changed);
      if (end == End::TakenBackAfterAnotherSave) {
        // Stands in for another process saving after the change.
        ASSERT_TRUE(write_folder_file(registry().string(), {"/a", "/b", "/c"}).has_value());
      }
      if (end != End::Kept) {
        testing::NoRoomToWrite full_disk;
        auto taken = take_back_folder_change(state, std::move(*applied), adding, *lock);
        if (end == End::TakenBack) {
          EXPECT_TRUE(taken.has_value()) << taken.error();
          EXPECT_EQ(read_folders(state), before);
          EXPECT_EQ(read_file(registry()), format_folder_list(before));
        } else {
          // Taking back from a newer list needs a new write, which fails on the full disk, so the
          // state keeps reading the other process's list.
          ASSERT_FALSE(taken.has_value());
          EXPECT_NE(taken.error().find("File too large"), std::string::npos) << taken.error();
          EXPECT_EQ(read_folders(state), (std::vector<std::string>{"/a", "/b", "/c"}));
        }
      }
    }
    if (end == End::Kept) {
      EXPECT_EQ(read_folders(state), changed);
    }
    // Whatever the outcome, only the registry and its lock file are left, so the file written
    // beside the registry for taking back is gone.
    EXPECT_EQ(entries(), (std::vector<std::string>{"indexed-folders.json", "indexed-folders.json.lock"}));
  }
}

}  // namespace
}  // namespace tarnwick
