/*
 * Tests index setup: the app's own schema, how the data folder is chosen, whether an existing
 * index folder is kept or rebuilt, and full start-up through setup_app_state. The index tests pass
 * a SchemaFileBackend, whose counter `creates` shows whether an index was made. Its fields
 * `create_error`, `open_error` and `writer_busy` make setup fail or meet a busy writer. The
 * SetupApp fixture gives each test its own temporary home, with data() as the app folder inside
 * it. It also gives a one-worker Runtime, and every FakeApp made by app() shares it.
 */
#include "tarnwick/core/setup.h"

#include <gtest/gtest.h>

#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/folder_registry.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::SchemaFileBackend;

// Ids for the app schema, in IndexFields order: file_name, file_path, body, root, has_quote,
// file_stamp. The app schema declares file_name, file_path, root, has_quote, file_stamp, body, so
// body gets id 5 and root gets id 2.
const IndexFields kFreshFields{quorlin::Field(0), quorlin::Field(1), quorlin::Field(5),
                               quorlin::Field(2), quorlin::Field(3), quorlin::Field(4)};

// Each field's id follows its place in the list, so tests can put the expected fields at other
// positions or leave some out.
quorlin::Schema schema_of(std::vector<std::pair<std::string, quorlin::TextOptions>> fields) {
  quorlin::SchemaBuilder builder;
  for (auto& [name, options] : fields) builder.add_text_field(name, options);
  return std::move(builder).build();
}

// All six fields must be usable with the fresh ids. Only has_quote and file_stamp are left
// unstored.
TEST(Setup, AppSchema) {
  const quorlin::Schema schema = build_app_schema();
  ASSERT_EQ(schema.num_fields(), 6u);
  EXPECT_EQ(usable_index_fields(schema), kFreshFields);
  const char* stored[] = {"file_name", "file_path", "root", "body"};
  for (const char* name : stored) EXPECT_TRUE(schema.get_field_entry(*schema.get_field(name)).is_stored()) << name;
  EXPECT_FALSE(schema.get_field_entry(*schema.get_field("has_quote")).is_stored());
  EXPECT_FALSE(schema.get_field_entry(*schema.get_field("file_stamp")).is_stored());
}

// The first argument is used only when it is an absolute path; otherwise the home fallback under
// .local/share is used. With no usable absolute home either, there is no answer.
TEST(Setup, DataFolderResolution) {
  EXPECT_EQ(resolve_app_data_dir("/xdg", "/home/u"), "/xdg/com.tarnwick.app");
  EXPECT_EQ(resolve_app_data_dir(nullptr, "/home/u"), "/home/u/.local/share/com.tarnwick.app");
  EXPECT_EQ(resolve_app_data_dir("relative", "/home/u"), "/home/u/.local/share/com.tarnwick.app");
  EXPECT_EQ(resolve_app_data_dir("", nullptr), std::nullopt);
  EXPECT_EQ(resolve_app_data_dir(nullptr, "relative"), std::nullopt);
}

// Each case sets up a folder that holds meta.json, other index files, both or neither. It then
// checks whether open_or_rebuild_index keeps the index, recreates it, or reports it as newly
// created.
TEST(Setup, OpenOrRebuildDecisionTable) {
  const quorlin::TextOptions raw = quorlin::RAW_STRING_PRESET;
  const quorlin::TextOptions text = quorlin::FULL_TEXT_PRESET;
  const quorlin::TextOptions stored_only{.indexing = std::nullopt, .stored = true};
  struct Case {
    const char* name;
    std::optional<std::string> meta;  // nullopt: no "meta.json"
    bool index_files;                 // a file of the index beside it
    bool kept;                        // the existing index stays (no rebuild)
    bool needs_reindex;               // and so rebuilt
    IndexFields fields;
  };
  const Case cases[] = {
      {"a new folder", std::nullopt, false, false, false, kFreshFields},
      {"meta.json lost, the index's files left", std::nullopt, true, false, true, kFreshFields},
      {"the app's own index", quorlin::schema_to_json(build_app_schema()), true, true, false, kFreshFields},
      {"meta.json not JSON", "{not json", true, false, true, kFreshFields},
      {"meta.json empty", "", true, false, true, kFreshFields},
      {"has_quote missing",
       quorlin::schema_to_json(schema_of({{"file_name", text}, {"file_path", raw}, {"root", raw},
                                          {"file_stamp", raw}, {"body", text}})),
       true, false, true, kFreshFields},
      {"root stored but not indexed",
       quorlin::schema_to_json(schema_of({{"file_name", text}, {"file_path", raw}, {"root", stored_only},
                                          {"has_quote", raw}, {"file_stamp", raw}, {"body", text}})),
       true, false, true, kFreshFields},
      {"extra fields in other positions: ids taken by name",
       quorlin::schema_to_json(schema_of({{"body", text}, {"extra", raw}, {"file_stamp", raw}, {"root", raw},
                                          {"file_path", raw}, {"has_quote", raw}, {"file_name", text}})),
       true, true, false,
       IndexFields{quorlin::Field(6), quorlin::Field(4), quorlin::Field(0), quorlin::Field(3), quorlin::Field(5),
                   quorlin::Field(2)}},
  };
  // Every case gets a fresh temporary folder, so no file from one case is seen by the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorlin::TempFolder dir;
    const fs::path index_dir = dir.path();
    // Any file other than meta.json marks the folder as holding an index.
    if (c.index_files) testing::write_file(index_dir / "segment.idx", "data");
    if (c.meta) testing::write_file(index_dir / "meta.json", *c.meta);
    SchemaFileBackend backend;
    auto opened = open_or_rebuild_index(index_dir, build_app_schema(), backend);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->needs_reindex, c.needs_reindex);
    EXPECT_EQ(opened->fields, c.fields);
    // Only an empty folder counts as created; a rebuild over existing files does not.
    EXPECT_EQ(opened->created, !c.meta && !c.index_files);
    // Both a fresh folder and a rebuild create exactly once; only a kept index creates nothing.
    EXPECT_EQ(backend.creates, c.kept ? 0 : 1);
    // A rebuild empties the folder; keeping leaves the index's files alone.
    if (c.index_files) {
      // The "a new folder" case has no index files, so this check is skipped there.
      EXPECT_EQ(fs::exists(index_dir / "segment.idx"), !c.needs_reindex);
    }
    // After any creation, meta.json must hold exactly the app schema's JSON, whatever was there
    // before.
    if (!c.kept) {
      EXPECT_EQ(testing::read_file(index_dir / "meta.json"), quorlin::schema_to_json(build_app_schema()));
    }
  }
}

// The backend's creation error comes back word for word as the setup error.
TEST(Setup, CreationFailureIsReported) {
  quorlin::TempFolder dir;
  SchemaFileBackend backend;
  backend.create_error = "An index exists in '/x', but it is not compatible";
  auto opened = open_or_rebuild_index(dir.path(), build_app_schema(), backend);
  EXPECT_EQ(opened.error(), "An index exists in '/x', but it is not compatible");
}

class SetupApp : public ::testing::Test {
 protected:
  fs::path data() const { return fs::path(home_.path()) / "com.tarnwick.app"; }
  std::shared_ptr<FakeApp> app(std::optional<std::string> data_dir) {
    return std::make_shared<FakeApp>(runtime_, std::move(data_dir));
  }
  quorlin::TempFolder home_;
  // Each test's FakeApp instances share this one-worker runtime.
  Runtime runtime_{Runtime::Options{.workers = 1}};
};

// On a first start the index folder and meta.json are created, but no registry file is written.
// The folder list is still empty, no reindex is asked for, and the generation counter starts at 0.
TEST_F(SetupApp, FirstStartCreatesTheFoldersAndAnEmptyIndex) {
  auto fake = app(data().string());
  SchemaFileBackend backend;
  ASSERT_TRUE(setup_app_state(*fake, backend).has_value());
  auto state = fake->states().get<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(fs::is_directory(data() / "quorlin-index"));
  EXPECT_TRUE(fs::exists(data() / "quorlin-index" / "meta.json"));
  EXPECT_FALSE(fs::exists(data() / "indexed-folders.json"));
  EXPECT_EQ(read_folders(*state), std::vector<std::string>{});
  EXPECT_FALSE(**state->needs_reindex.lock());
  EXPECT_EQ(state->folders_file, (data() / "indexed-folders.json").string());
  EXPECT_EQ(state->work_generation->load(), 0u);
}

// The second start opens the index, since creates stays 1. The third start finds meta.json broken,
// so it rebuilds and asks for a reindex. It still reads the registered folder and leaves the
// registry file unchanged.
TEST_F(SetupApp, SecondStartKeepsTheIndexAndCorruptMetaRebuilds) {
  SchemaFileBackend backend;
  ASSERT_TRUE(setup_app_state(*app(data().string()), backend).has_value());
  testing::write_file(data() / "indexed-folders.json", "[\"/cases\"]");
  auto second = app(data().string());
  ASSERT_TRUE(setup_app_state(*second, backend).has_value());
  EXPECT_EQ(backend.creates, 1);
  EXPECT_FALSE(**second->states().get<AppState>()->needs_reindex.lock());

  testing::write_file(data() / "quorlin-index" / "meta.json", "{\"broken\"");
  auto third = app(data().string());
  ASSERT_TRUE(setup_app_state(*third, backend).has_value());
  auto state = third->states().get<AppState>();
  EXPECT_TRUE(**state->needs_reindex.lock());
  EXPECT_EQ(read_folders(*state), std::vector<std::string>{"/cases"});
  EXPECT_EQ(testing::read_file(data() / "indexed-folders.json"), "[\"/cases\"]");  // untouched
}

// Losing meta.json forces a rebuild, but a reindex is asked for only when the registry lists at
// least one folder. A missing or empty registry gives nothing to reindex.
TEST_F(SetupApp, ALostMetaWithRegisteredFoldersNeedsAReindex) {
  SchemaFileBackend backend;
  struct Case {
    const char* name;
    std::optional<std::string> registry;
    bool needs_reindex;
  };
  const Case cases[] = {
      {"no registry", std::nullopt, false},
      {"no folders", "[]", false},
      {"folders", "[\"/cases\"]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first runs a normal setup, so that an index and its meta.json exist before they
    // are removed.
    ASSERT_TRUE(setup_app_state(*app(data().string()), backend).has_value());
    fs::remove(data() / "indexed-folders.json");
    if (c.registry) testing::write_file(data() / "indexed-folders.json", *c.registry);
    fs::remove(data() / "quorlin-index" / "meta.json");
    auto fake = app(data().string());
    ASSERT_TRUE(setup_app_state(*fake, backend).has_value());
    EXPECT_EQ(**fake->states().get<AppState>()->needs_reindex.lock(), c.needs_reindex);
  }
}

// Three failures are checked. With no data folder, setup gives "unknown path". With a plain file
// where the index folder belongs, it gives an OS error and stores no AppState. A failed legacy
// migration gives an OS error and keeps the legacy file.
TEST_F(SetupApp, Failures) {
  SchemaFileBackend backend;
  EXPECT_EQ(setup_app_state(*app(std::nullopt), backend).error(), "unknown path");

  fs::create_directories(data());
  testing::write_file(data() / "quorlin-index", "a file, not a folder");
  auto blocked = app(data().string());
  auto result = setup_app_state(*blocked, backend);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
  EXPECT_EQ(blocked->states().get<AppState>(), nullptr);

  fs::remove(data() / "quorlin-index");
  ASSERT_TRUE(setup_app_state(*app(data().string()), backend).has_value());
  // A legacy indexed-root.txt makes setup migrate it, which means writing while the disk is full.
  testing::write_file(data() / "indexed-root.txt", "/legacy");
  std::expected<void, std::string> migration;
  {
    // The full disk lasts only for this block, so later file checks can still work.
    testing::NoRoomToWrite full_disk;
    migration = setup_app_state(*app(data().string()), backend);
  }
  ASSERT_FALSE(migration.has_value());
  EXPECT_NE(migration.error().find("(os error "), std::string::npos) << migration.error();
  EXPECT_TRUE(fs::exists(data() / "indexed-root.txt"));
}

// An index that cannot be opened for a reason of the system (another user's
// files, no descriptors left) is no damaged index: nothing is deleted.
TEST_F(SetupApp, AnErrorOfTheSystemLeavesTheIndexAsItIs) {
  // An open failure of the system is returned as it is. creates stays 1, so no rebuild happens,
  // and the index file stays in place.
  SchemaFileBackend backend;
  ASSERT_TRUE(setup_app_state(*app(data().string()), backend).has_value());
  testing::write_file(data() / "quorlin-index" / "segment.idx", "data");
  backend.open_error = OpenFailure{"Failed to open file for read: Permission denied (os error 13)", false};
  auto result = setup_app_state(*app(data().string()), backend);
  EXPECT_EQ(result, std::unexpected(backend.open_error->text));
  EXPECT_EQ(backend.creates, 1);
  EXPECT_TRUE(fs::exists(data() / "quorlin-index" / "segment.idx"));
}

// A damaged index that another process is writing is not deleted under it:
// setup goes on without an index, marked for the next run.
TEST_F(SetupApp, ADamagedIndexThatAnotherProcessWritesIsLeftToTheNextRun) {
  // With writer_busy set, setup still succeeds but stores a null engine and asks for a reindex.
  // meta.json keeps its broken text.
  SchemaFileBackend backend;
  ASSERT_TRUE(setup_app_state(*app(data().string()), backend).has_value());
  testing::write_file(data() / "quorlin-index" / "meta.json", "{\"broken\"");
  backend.writer_busy = true;
  auto fake = app(data().string());
  ::testing::internal::CaptureStderr();
  // Stderr is captured around this call and then thrown away, which keeps the test output quiet.
  ASSERT_TRUE(setup_app_state(*fake, backend).has_value());
  ::testing::internal::GetCapturedStderr();
  auto state = fake->states().get<AppState>();
  EXPECT_EQ(**state->engine.lock(), nullptr);
  EXPECT_TRUE(**state->needs_reindex.lock());
  EXPECT_EQ(testing::read_file(data() / "quorlin-index" / "meta.json"), "{\"broken\"");
}

}  // namespace
}  // namespace tarnwick
