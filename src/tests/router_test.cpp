/*
 * Tests of the command router, driven through a fake application whose state lives in a temporary
 * data folder holding a small tree of files, folders and a link. Each test calls commands by name
 * with JSON arguments and checks the answer, the emitted events, the registry file's text and
 * flags in the app state. Tests swap the work services to stand in for the index job and search,
 * using change-only, failing, panicking and recording variants. Threads, a latch and the fixture's
 * two-worker runtime pin down the order of locks and generations.
 */
#include "tarnwick/core/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/setup.h"
#include "test_app.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::Event;
using testing::FakeApp;

// A set-up application in a temporary data folder, with a folder tree:
// cases/ (with a file), other/, and link -> cases.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "cases");
    fs::create_directories(root() / "other");
    testing::write_file(root() / "cases" / "brief.txt", "text");
    // The link names the cases folder by a second text, so tests can check that the two texts
    // count as one folder.
    fs::create_directory_symlink(root() / "cases", root() / "link");
    // The default app uses the interim services: every run reports zero counts and every search
    // answers empty.
    app_ = make_app(interim_work_services());
  }

  std::shared_ptr<FakeApp> make_app(WorkServices services) {
    // Every app made here uses the same data folder path under data_, so an app a test makes for
    // itself is set up in the same place as app_.
    auto app = std::make_shared<FakeApp>(runtime_, (fs::path(data_.path()) / "app").string(), std::move(services));
    auto ready = setup_app_state(*app, backend_);
    // Setup must succeed; the test stops here rather than running on a half-built state.
    QUORLIN_ASSERT_MSG(ready.has_value(), "setup failed in a test");
    return app;
  }

  fs::path root() const { return fs::path(data_.path()) / "files"; }
  std::string cases() const { return (root() / "cases").string(); }
  // This is app_'s state only. Tests that make their own app fetch its state from that app.
  AppState& state() { return *app_->states().get<AppState>(); }
  std::string registry_text() { return testing::read_file(state().folders_file); }

  quorlin::TempFolder data_;
  testing::SchemaFileBackend backend_;  // outlives the apps, which rebuild through it
  // The search-ordering test relies on there being exactly two workers.
  Runtime runtime_{Runtime::Options{.workers = 2}};
  std::shared_ptr<FakeApp> app_;
};

// A successful answer holds the JSON text; a failed one holds the error text as an unexpected
// value.
CommandAnswer ok(std::string json) { return json; }
CommandAnswer err(std::string text) { return std::unexpected(std::move(text)); }

// Builds the interim job's answer: all counts 0, cancelled printed as true or false, and
// folders_json spliced in raw. The caller must therefore pass JSON array text. For example,
// summary("[]") gives ... "cancelled":false,"total":0,"folders":[] inside the braces.
std::string summary(std::string_view folders_json, bool cancelled = false) {
  return fmt::format(R"({{"indexed":0,"removed":0,"skipped":0,"unchanged":0,"cancelled":{},"total":0,"folders":{}}})",
                     cancelled, folders_json);
}

TEST_F(Commands, NamesAreMatchedExactly) {
  // Names match case-sensitively and in full: a different case, a trailing space, the empty name,
  // an internal-looking name and a prefix are all refused.
  for (const char* name : {"List_folders", "list_folders ", "", "__test_done", "search"}) {
    EXPECT_FALSE(call(app_, name).has_value()) << name;
  }
  std::optional<CommandAnswer> answered;
  // dispatch_call hands the answer to the callback instead of returning it; the unknown-name text
  // is checked through that path.
  dispatch_call(app_, CommandCall{"List_folders", quorlin::JsonValue::object({}),
                                  [&](CommandAnswer answer) { answered = std::move(answer); }});
  EXPECT_EQ(answered, err("Command List_folders not found"));
}

TEST_F(Commands, ArgumentFailures) {
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  };
  // Each case breaks one argument, except the last. There query, folders and limit are all wrong,
  // yet only query is reported.
  const Case cases[] = {
      {"open_file", "{}", "invalid args `path` for command `open_file`: command open_file missing required key path"},
      {"open_file", R"({"path":5})",
       "invalid args `path` for command `open_file`: invalid type: integer `5`, expected a string"},
      {"open_file", R"({"path":null})",
       "invalid args `path` for command `open_file`: invalid type: null, expected a string"},
      {"add_folder", R"({"folder":"/x"})",
       "invalid args `path` for command `add_folder`: command add_folder missing required key path"},
      {"remove_folder", R"({"path":["/x"]})",
       "invalid args `path` for command `remove_folder`: invalid type: sequence, expected a string"},
      {"search_documents", R"({"folders":[]})",
       "invalid args `query` for command `search_documents`: command search_documents missing required key query"},
      {"search_documents", R"({"query":"a","folders":"/x"})",
       "invalid args `folders` for command `search_documents`: invalid type: string \"/x\", expected a sequence"},
      {"search_documents", R"({"query":"a","folders":["/x",1]})",
       "invalid args `folders` for command `search_documents`: invalid type: integer `1`, expected a string"},
      {"search_documents", R"({"query":"a","folders":[],"limit":-1})",
       "invalid args `limit` for command `search_documents`: invalid value: integer `-1`, expected usize"},
      {"search_documents", R"({"query":"a","folders":[],"limit":2.5})",
       "invalid args `limit` for command `search_documents`: invalid type: floating point `2.5`, expected usize"},
      {"search_documents", R"({"query":"a","folders":[],"limit":"5"})",
       "invalid args `limit` for command `search_documents`: invalid type: string \"5\", expected usize"},
      {"search_documents", R"({"query":"a","folders":[],"exact":"yes"})",
       "invalid args `exact` for command `search_documents`: invalid type: string \"yes\", expected a boolean"},
      {"search_documents", R"({"query":1,"folders":1,"limit":-1})",
       "invalid args `query` for command `search_documents`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    // The trace puts the command and its arguments in any failure message, since all cases share
    // one loop.
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(call(app_, c.command, c.args), err(c.text));
  }
  // No failed call moved the search counter or logged anything.
  EXPECT_EQ(state().search_generation->load(), 0u);
  EXPECT_EQ(app_->events(), std::vector<Event>{});
}

TEST_F(Commands, OpenFile) {
  const std::string file = cases() + "/brief.txt";
  // The fake backend reports this path as indexed; open_file opens only paths the index holds.
  backend_.contents->terms = {file};
  // A successful open answers the opener's line as a JSON string. It also logs three events: the
  // path received, the probe of the path, and the opener's result.
  EXPECT_EQ(call(app_, "open_file", fmt::format(R"({{"path":"{}"}})", file)), ok("\"opener returned Ok for " + file + "\""));
  EXPECT_EQ(app_->opened(), std::vector<std::string>{file});
  const std::vector<Event> log = {
      {"open-file-log", "\"invoke received path=" + file + "\""},
      {"open-file-log", "\"exists=true is_file=true canonical=Some(\\\"" + file + "\\\")\""},
      {"open-file-log", "\"opener returned Ok for " + file + "\""},
  };
  EXPECT_EQ(app_->events(), log);

  app_->clear_events();
  // A folder exists but is no file, so it is refused as not found. Event 1 holds the probe, event
  // 2 the error.
  EXPECT_EQ(call(app_, "open_file", fmt::format(R"({{"path":"{}"}})", cases())), err("File not found: " + cases()));
  EXPECT_EQ(app_->events().at(1).payload, "\"exists=true is_file=false canonical=Some(\\\"" + cases() + "\\\")\"");
  EXPECT_EQ(app_->events().at(2).payload, "\"error: File not found: " + cases() + "\"");

  app_->clear_events();
  EXPECT_EQ(call(app_, "open_file", R"({"path":"/no/such/file"})"), err("File not found: /no/such/file"));
  EXPECT_EQ(app_->events().at(1).payload, "\"exists=false is_file=false canonical=None\"");
  EXPECT_EQ(app_->opened().size(), 1u);  // folders and missing paths never reach the opener

  app_->clear_events();
  // With opener_error set, the fake opener fails. Its text becomes the answer unchanged and is
  // logged with an "opener error: " prefix.
  app_->opener_error = "Failed to find default application for content type";
  EXPECT_EQ(call(app_, "open_file", fmt::format(R"({{"path":"{}"}})", file)),
            err("Failed to find default application for content type"));
  EXPECT_EQ(app_->events().back().payload, "\"opener error: Failed to find default application for content type\"");
}

TEST_F(Commands, OpenFileOpensOnlyIndexedFilesByTheirAbsolutePath) {
  const std::string file = cases() + "/brief.txt";
  testing::write_file(root() / "other" / "new.txt", "not indexed yet");
  backend_.contents->terms = {file};
  const fs::path cwd = fs::current_path();
  // The working directory is changed so that "brief.txt" would resolve to the indexed file; it is
  // restored once the cases run.
  fs::current_path(cases());  // so that the relative form names the indexed file
  struct Case {
    const char* name;
    std::string args;
    std::string text;
  };
  const Case cases_[] = {
      {"a file the index does not hold", fmt::format(R"({{"path":"{}/other/new.txt"}})", root().string()),
       fmt::format("File is not in the index: {}/other/new.txt", root().string())},
      {"another text of an indexed file", fmt::format(R"({{"path":"{}/../cases/brief.txt"}})", cases()),
       fmt::format("File is not in the index: {}/../cases/brief.txt", cases())},
      {"a relative path", R"({"path":"brief.txt"})", "File not found: brief.txt"},
      {"a NUL after the indexed path", fmt::format(R"({{"path":"{}\u0000x"}})", file),
       fmt::format("File not found: {}", file) + std::string("\0x", 2)},
  };
  for (const Case& c : cases_) {
    SCOPED_TRACE(c.name);
    app_->clear_events();
    EXPECT_EQ(call(app_, "open_file", c.args), err(c.text));
    // Every refusal logs an error event as its last event, whose payload starts with the quoted
    // "error: " prefix.
    EXPECT_EQ(app_->events().back().payload.find("\"error: "), 0u);
  }
  fs::current_path(cwd);
  EXPECT_EQ(app_->opened(), std::vector<std::string>{});

  // A failed lookup answers its error; the index is marked for a rebuild
  // only when its files are found damaged.
  backend_.contents->error = "Failed to open file for read: Too many open files (os error 24)";
  // A lookup error that is not damage is answered as is and leaves needs_reindex false, as the
  // next list_folders shows.
  EXPECT_EQ(call(app_, "open_file", fmt::format(R"({{"path":"{}"}})", file)), err(*backend_.contents->error));
  EXPECT_EQ(call(app_, "list_folders"), ok(R"({"folders":[],"needs_reindex":false})"));
  backend_.contents->error = "Data corrupted: 'Data corruption: damaged postings block.'";
  // Now the file check finds damage, so the same kind of failure sets needs_reindex. Stderr is
  // captured to keep what that path prints out of the test output.
  backend_.contents->check = {FilesCheck::Verdict::Damaged, "checksum mismatch"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(app_, "open_file", fmt::format(R"({{"path":"{}"}})", file)), err(*backend_.contents->error));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(call(app_, "list_folders"), ok(R"({"folders":[],"needs_reindex":true})"));
  EXPECT_EQ(app_->opened(), std::vector<std::string>{});
}

// An indexed path that now leads through a link, below the registered
// folder it lies in, opens nothing: the index never read what it leads to.
// A registered folder may itself be a link.
TEST_F(Commands, OpenFileRefusesAPathThatNowLeadsThroughALink) {
  fs::create_directories(root() / "cases" / "sub");
  testing::write_file(root() / "other" / "c.txt", "elsewhere");
  testing::write_file(root() / "secret.txt", "outside every folder");
  struct Case {
    const char* name;
    std::vector<std::string> registered;
    std::string indexed;
    std::string replaced;  // becomes a link to `target`; empty: nothing changes
    fs::path target;
    bool opens;
  };
  const std::string link = (root() / "link").string();
  // Each case registers folders, indexes one path, and then, unless replaced is empty, swaps a
  // file or folder on that path for a link to target.
  const Case cases_[] = {
      {"a file replaced", {cases()}, cases() + "/brief.txt", cases() + "/brief.txt", root() / "secret.txt", false},
      {"a folder replaced", {cases()}, cases() + "/sub/c.txt", cases() + "/sub", root() / "other", false},
      {"an inner registered folder replaced", {cases(), cases() + "/sub"}, cases() + "/sub/c.txt", cases() + "/sub",
       root() / "other", false},
      {"a registered folder that is a link", {link}, link + "/brief.txt", "", {}, true},
  };
  for (const Case& c : cases_) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the registry, so cases do not see each other's folders.
    ASSERT_TRUE(save_folders(state(), c.registered).has_value());
    backend_.contents->terms = {c.indexed};
    std::optional<fs::path> moved;
    if (!c.replaced.empty()) {
      // The original is moved aside rather than deleted, so the tree can be put back after the
      // case for the cases that follow.
      moved = c.replaced + ".kept";
      fs::rename(c.replaced, *moved);
      fs::create_symlink(c.target, c.replaced);
    }
    app_->clear_events();
    // Earlier cases may have opened files, so only the growth of the count is checked.
    const size_t opened = app_->opened().size();
    const std::string args = fmt::format(R"({{"path":"{}"}})", c.indexed);
    if (c.opens) {
      EXPECT_EQ(call(app_, "open_file", args), ok("\"opener returned Ok for " + c.indexed + "\""));
      EXPECT_EQ(app_->opened().size(), opened + 1);
    } else {
      EXPECT_EQ(call(app_, "open_file", args), err("File is not in the index: " + c.indexed));
      EXPECT_EQ(app_->events().back().payload, "\"error: File is not in the index: " + c.indexed + "\"");
      EXPECT_EQ(app_->opened().size(), opened);
    }
    if (moved) {
      fs::remove(c.replaced);
      fs::rename(*moved, c.replaced);
    }
  }
}

TEST_F(Commands, PathsHoldingANulTouchNothing) {
  ASSERT_TRUE(save_folders(state(), {cases()}).has_value());
  const std::string registry = registry_text();
  const std::string nul_path = fmt::format(R"({}\u0000/etc)", cases());
  const std::string shown = cases() + std::string("\0/etc", 5);
  for (const char* command : {"add_folder", "remove_folder"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(app_, command, fmt::format(R"({{"path":"{}"}})", nul_path)), err("Folder not found: " + shown));
  }
  // The registry text is unchanged and no event was emitted, so the refusal came before any work
  // started.
  EXPECT_EQ(registry_text(), registry);
  EXPECT_EQ(app_->events(), std::vector<Event>{});
}

// A run that only makes the command's change, so that only the commands'
// own changes are seen.
std::expected<IndexSummary, std::string> make_the_change_only(App app, FolderChange change) {
  // Applies the command's change through update_folders and returns an empty summary. Concurrent
  // commands then race only on the registry update itself.
  if (auto saved = update_folders(*app_state(*app), change.apply); !saved) return std::unexpected(saved.error());
  return IndexSummary{};
}

// Only the index job is replaced; search keeps the interim service.
WorkServices services_with_job(std::function<std::expected<IndexSummary, std::string>(App, FolderChange)> job) {
  WorkServices services = interim_work_services();
  services.run_index_job = std::move(job);
  return services;
}

TEST_F(Commands, ConcurrentChangesLoseNoFolder) {
  auto app = make_app(services_with_job(make_the_change_only));
  AppState& shared = *app->states().get<AppState>();
  const std::string other = (root() / "other").string();
  // One hundred rounds give the two threads many chances to interleave. After adding, both folders
  // must be present; after removing, the list must be empty.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    for (const char* command : {"add_folder", "remove_folder"}) {
      std::thread first([&] { call(app, command, fmt::format(R"({{"path":"{}"}})", cases())); });
      call(app, command, fmt::format(R"({{"path":"{}"}})", other));
      first.join();
      const auto folders = read_folders(shared);
      ASSERT_TRUE(folders.has_value());
      // The file on disk must parse to exactly what read_folders returns, so no update was left
      // half-written.
      EXPECT_EQ(parse_folder_list(testing::read_file(shared.folders_file)), *folders);
      // The const char* is compared as text through string_view, not as a pointer.
      if (command == std::string_view("add_folder")) {
        ASSERT_EQ(folders->size(), 2u);
        EXPECT_TRUE(std::ranges::find(*folders, cases()) != folders->end());
      } else {
        ASSERT_EQ(*folders, std::vector<std::string>{});
      }
    }
  }
}

// A folder already registered, under any text of it, gets no second entry,
// which a failed run's undo or a later removal could take for the first.
TEST_F(Commands, AnAddOfARegisteredFolderLeavesOneEntry) {
  auto app = make_app(services_with_job(make_the_change_only));
  AppState& shared = *app->states().get<AppState>();
  const std::string other = (root() / "other").string();
  ASSERT_TRUE(save_folders(shared, {cases()}).has_value());
  // Four texts of one folder: exact, with a trailing slash, through the link, and through "..".
  // None adds an entry. The answer shows no folders because make_the_change_only returns an empty
  // summary.
  for (const std::string& text : {cases(), cases() + "/", (root() / "link").string(), cases() + "/../cases"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(call(app, "add_folder", fmt::format(R"({{"path":"{}"}})", text)), ok(summary("[]")));
    EXPECT_EQ(read_folders(shared), std::vector<std::string>{cases()});
  }
  EXPECT_EQ(call(app, "add_folder", fmt::format(R"({{"path":"{}"}})", other)), ok(summary("[]")));
  EXPECT_EQ(read_folders(shared), (std::vector<std::string>{cases(), other}));
}

// What a run that fails after making the command's change does: takes back
// that change on the list as it is then, after another process added a
// folder meanwhile. Only the command's own entries come and go.
TEST_F(Commands, TheUndoOfAFailedRunTakesBackOnlyTheCommandsChange) {
  // The job makes the change, stands in for another process adding "/meanwhile", applies the
  // command's undo, and then fails. Each case expects the registered list with "/meanwhile"
  // appended, so the undo must restore exactly the entries the change touched.
  auto app = make_app(services_with_job([](App app, FolderChange change) -> std::expected<IndexSummary, std::string> {
    AppState& state = *app_state(*app);
    if (auto saved = update_folders(state, change.apply); !saved) return std::unexpected(saved.error());
    if (auto meanwhile = update_folders(state, [](std::vector<std::string>& list) { list.push_back("/meanwhile"); });
        !meanwhile)
      return std::unexpected(meanwhile.error());
    if (auto undone = update_folders(state, change.undo); !undone) return std::unexpected(undone.error());
    return std::unexpected(std::string("No space left on device (os error 28)"));
  }));
  AppState& shared = *app->states().get<AppState>();
  const std::string other = (root() / "other").string();
  struct Case {
    const char* name;
    const char* command;
    std::string path;
    std::vector<std::string> registered;
  };
  const Case cases_[] = {
      {"a new folder", "add_folder", other, {cases()}},
      {"a folder registered already", "add_folder", cases() + "/", {cases(), other}},
      {"a folder registered twice", "remove_folder", cases(), {cases(), other, cases()}},
      {"a folder not registered", "remove_folder", other, {cases()}},
  };
  for (const Case& c : cases_) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own registry contents.
    ASSERT_TRUE(save_folders(shared, c.registered).has_value());
    EXPECT_EQ(call(app, c.command, fmt::format(R"({{"path":"{}"}})", c.path)),
              err("No space left on device (os error 28)"));
    std::vector<std::string> expected = c.registered;
    expected.push_back("/meanwhile");
    EXPECT_EQ(read_folders(shared), expected);
  }
}

TEST_F(Commands, ARunRefusedByAnotherProcessLeavesTheRegistryAsItWas) {
  const std::string busy =
      "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a regular "
      "directory, this means there is already an `IndexWriter` working on this `Directory`, in this process or in a "
      "different process.\")";
  // The job fails without ever making the change, so neither add nor remove may alter the
  // registry.
  auto app = make_app(services_with_job([&](App, FolderChange) -> std::expected<IndexSummary, std::string> {
    return std::unexpected(busy);
  }));
  AppState& shared = *app->states().get<AppState>();
  const std::string other = (root() / "other").string();
  ASSERT_TRUE(save_folders(shared, {other}).has_value());
  const std::string registry = testing::read_file(shared.folders_file);
  EXPECT_EQ(call(app, "add_folder", fmt::format(R"({{"path":"{}"}})", cases())), err(busy));
  EXPECT_EQ(call(app, "remove_folder", fmt::format(R"({{"path":"{}"}})", other)), err(busy));
  EXPECT_EQ(read_folders(shared), std::vector<std::string>{other});
  // Comparing the bytes, not only the parsed list, shows the file was not even rewritten
  // differently.
  EXPECT_EQ(testing::read_file(shared.folders_file), registry);
}

// A search that fails has the index's files checked (the search service's
// part, stood in for here); the next run heals the index: it is rebuilt
// only when its files are damaged and no other process writes it, and a
// rebuild that fails leaves the old index in use and the mark in place.
TEST_F(Commands, AFailedSearchMarksOnlyADamagedIndexAndTheNextRunHealsIt) {
  using Verdict = FilesCheck::Verdict;
  const std::string busy = "Failed to acquire Lockfile: LockBusy";
  struct Case {
    const char* name;
    FilesCheck after_search;           // what the check after the failed search finds
    FilesCheck before_run;             // what it finds when the run heals the index
    bool writer_busy = false;          // another process writes the index
    std::optional<std::string> create_error;
    bool marked;                       // after the search
    std::optional<std::string> run_error;  // the re-index's answer
    int rebuilds;                      // tried
  };
  const Case cases[] = {
      {"damaged", {Verdict::Damaged, "checksum mismatch"}, {Verdict::Damaged, "checksum mismatch"}, false, {}, true,
       {}, 1},
      {"sound: the failure was no damage", {}, {}, false, {}, false, {}, 0},
      {"unchecked: an error of the system", {Verdict::Unchecked, "Too many open files (os error 24)"}, {}, false, {},
       false, {}, 0},
      {"healed meanwhile by another process", {Verdict::Damaged, "checksum mismatch"}, {}, false, {}, true, {}, 0},
      {"another process writes it", {Verdict::Damaged, "x"}, {Verdict::Damaged, "x"}, true, {}, true, busy, 0},
      {"the check before the rebuild cannot read", {Verdict::Damaged, "x"},
       {Verdict::Unchecked, "Permission denied (os error 13)"}, false, {}, true, "Permission denied (os error 13)", 0},
      {"re-creation fails", {Verdict::Damaged, "x"}, {Verdict::Damaged, "x"}, false,
       "Read-only file system (os error 30)", true, "Read-only file system (os error 30)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkServices services = interim_work_services();
    // This search stands in for the real one's failure path. It runs the file check under the
    // engine lock and then fails. The triple dereference goes through the lock result, the guard
    // and the shared pointer.
    services.run_search = [](App app, SearchRequest) -> std::expected<std::vector<SearchHit>, std::string> {
      AppState& state = *app_state(*app);
      check_index_after_failure(state, ***state.engine.lock());
      return std::unexpected(std::string("Data corrupted: 'bad block'"));
    };
    // The verdict is set before the app is made, and each case gets a fresh app, so marks do not
    // carry over.
    backend_.contents->check = c.after_search;
    auto app = make_app(services);
    AppState& shared = *app->states().get<AppState>();
    // The index in use before the run is kept, to check that a failed run leaves it in place.
    const std::shared_ptr<OpenedIndex> before = **shared.engine.lock();
    // The creation count is taken per case, so rebuilds are counted for this case alone.
    const int creates = backend_.creates;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(app, "search_documents", R"({"query":"x","folders":["/d"]})"), err("Data corrupted: 'bad block'"));
    EXPECT_EQ(**shared.needs_reindex.lock(), c.marked);

    backend_.contents->check = c.before_run;
    backend_.writer_busy = c.writer_busy;
    backend_.create_error = c.create_error;
    const auto run = call(app, "reindex_folders");
    ::testing::internal::GetCapturedStderr();
    // A run that heals or needs no healing answers the interim summary; otherwise its error text
    // is passed through.
    EXPECT_EQ(run, c.run_error ? err(*c.run_error) : ok(summary("[]")));
    EXPECT_EQ(backend_.creates - creates, c.rebuilds);
    // The mark stays set exactly when the run failed, and is cleared when it completes.
    EXPECT_EQ(**shared.needs_reindex.lock(), c.run_error.has_value());
    if (c.run_error) {
      EXPECT_EQ(**shared.engine.lock(), before);  // still searched, not an empty answer
    }
    // An index stays open in every case, failed rebuilds included.
    EXPECT_TRUE(**shared.engine.lock() != nullptr);
    backend_.writer_busy = false;
    backend_.create_error.reset();
    backend_.contents->check = {};
    // A run that completes clears the mark its rebuild left on disk.
    if (!c.run_error) fs::remove(fs::path(data_.path()) / "app" / "quorlin-index" / backend_.kRebuildMarkFile);
  }
}

TEST_F(Commands, ListFoldersAndCancelWork) {
  // With no arguments or with "null", list_folders answers the same shape.
  EXPECT_EQ(call(app_, "list_folders"), ok(R"({"folders":[],"needs_reindex":false})"));
  // The stored texts come back verbatim, not canonicalized; only JSON escaping of the backslash
  // and quote is applied.
  ASSERT_TRUE(save_folders(state(), {"C:\\Cases", "/b\"c"}).has_value());
  **state().needs_reindex.lock() = true;
  EXPECT_EQ(call(app_, "list_folders", "null"), ok(R"({"folders":["C:\\Cases","/b\"c"],"needs_reindex":true})"));

  EXPECT_EQ(call(app_, "cancel_work"), ok("null"));
  EXPECT_EQ(call(app_, "cancel_work"), ok("null"));
  // Each cancel_work adds one to both generations, so two calls from 0 give 2.
  EXPECT_EQ(state().work_generation->load(), 2u);
  EXPECT_EQ(state().search_generation->load(), 2u);

  // Throwing while the guard is held poisons that mutex, so every later lock of it fails.
  try {
    auto guard = state().needs_reindex.lock();
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // The failed lock surfaces as the fixed poisoned-lock text in the command's answer.
  EXPECT_EQ(call(app_, "list_folders"), err("poisoned lock: another task failed inside"));
}

TEST_F(Commands, AddFolder) {
  // A file, a missing path and the empty string are each refused before any write: the registry
  // file is never created and no event is emitted.
  for (const std::string& bad : {cases() + "/brief.txt", root().string() + "/missing", std::string()}) {
    EXPECT_EQ(call(app_, "add_folder", fmt::format(R"({{"path":"{}"}})", bad)), err("Folder not found: " + bad));
  }
  EXPECT_FALSE(fs::exists(state().folders_file));
  EXPECT_EQ(app_->events(), std::vector<Event>{});

  // Added twice under two texts of the same folder: the run keeps it once, canonical.
  const std::string folders = fmt::format(R"(["{}"])", cases());
  // The trailing-slash text is saved in its canonical form; adding through the link then finds the
  // same folder.
  EXPECT_EQ(call(app_, "add_folder", fmt::format(R"({{"path":"{}/"}})", cases())), ok(summary(folders)));
  EXPECT_EQ(call(app_, "add_folder", fmt::format(R"({{"path":"{}"}})", root().string() + "/link")), ok(summary(folders)));
  EXPECT_EQ(read_folders(state()), std::vector<std::string>{cases()});
  EXPECT_EQ(registry_text(), format_folder_list({cases()}));
  EXPECT_EQ(app_->event_names(),
            (std::vector<std::string>{"work-started", "index-complete", "work-started", "index-complete"}));
  EXPECT_EQ(app_->events().back().payload, summary(folders));
}

TEST_F(Commands, RemoveFolder) {
  const std::string other = (root() / "other").string();
  const std::string gone = (root() / "gone").string();
  fs::create_directory(gone);
  // The registry holds cases twice and a folder that is then deleted, so that removal by another
  // text and removal of a vanished folder can both be tried.
  ASSERT_TRUE(save_folders(state(), {cases(), other, gone, cases()}).has_value());
  fs::remove(gone);

  // Another text for the same folder removes every entry of it.
  EXPECT_EQ(call(app_, "remove_folder", fmt::format(R"({{"path":"{}/../link/"}})", other)),
            ok(summary(fmt::format(R"(["{}","{}"])", other, gone))));
  // A vanished folder goes only under its identical text.
  EXPECT_EQ(call(app_, "remove_folder", fmt::format(R"({{"path":"{}/"}})", gone)),
            ok(summary(fmt::format(R"(["{}","{}"])", other, gone))));
  EXPECT_EQ(call(app_, "remove_folder", fmt::format(R"({{"path":"{}"}})", gone)),
            ok(summary(fmt::format(R"(["{}"])", other))));
  // Nothing matches: the registry is saved unchanged and the run still happens.
  EXPECT_EQ(call(app_, "remove_folder", R"({"path":"/nowhere"})"), ok(summary(fmt::format(R"(["{}"])", other))));
  EXPECT_EQ(registry_text(), format_folder_list({other}));
}

TEST_F(Commands, ReindexClearsNeedsReindexAndReportsCancellation) {
  **state().needs_reindex.lock() = true;
  EXPECT_EQ(call(app_, "reindex_folders"), ok(summary("[]")));
  EXPECT_EQ(call(app_, "list_folders"), ok(R"({"folders":[],"needs_reindex":false})"));

  // A cancel that lands while the job waits for work_lock makes the run end cancelled.
  std::optional<CommandAnswer> answer;
  // The test holds work_lock itself, so the job emits "work-started" and then blocks waiting for
  // the lock.
  std::optional<quorlin::MutexGuard<std::monostate>> held;
  held.emplace(std::move(*state().work_lock.lock()));
  std::thread caller([&] { answer = call(app_, "reindex_folders"); });
  while (app_->event_names().size() < 3) std::this_thread::yield();  // the job's "work-started"
  EXPECT_EQ(call(app_, "cancel_work"), ok("null"));
  // Releasing the lock lets the job reach its generation check, which now differs, so the run ends
  // cancelled.
  held.reset();
  caller.join();
  EXPECT_EQ(answer, ok(summary("[]", true)));
}

TEST_F(Commands, FailuresOfTheJobReachThePage) {
  struct Case {
    const char* name;
    WorkServices services;
    std::string text;
  };
  WorkServices failing = interim_work_services();
  // A job that answers an error passes its text to the page unchanged.
  failing.run_index_job = [](App, FolderChange) -> std::expected<IndexSummary, std::string> {
    return std::unexpected(std::string("Indexing stopped because a document could not be read. Re-index to continue."));
  };
  WorkServices stopping = interim_work_services();
  // A job that panics is answered with a task error naming run_index_job and the panic message,
  // since the task stopped without a result.
  stopping.run_index_job = [](App, FolderChange) -> std::expected<IndexSummary, std::string> {
    quorlin::panic("boom");
  };
  auto failing_app = make_app(failing);
  EXPECT_EQ(call(failing_app, "reindex_folders"),
            err("Indexing stopped because a document could not be read. Re-index to continue."));
  auto stopping_app = make_app(stopping);
  auto answer = call(stopping_app, "add_folder", fmt::format(R"({{"path":"{}"}})", cases()));
  // The call did answer, and its answer is an error.
  ASSERT_TRUE(answer.has_value() && !answer->has_value());
  EXPECT_TRUE(answer->error().starts_with("task ")) << answer->error();
  EXPECT_TRUE(answer->error().ends_with(" (run_index_job) stopped on a fatal error: boom")) << answer->error();
}

TEST_F(Commands, SelectFolderDialog) {
  // With nothing picked, the dialog answers JSON null.
  EXPECT_EQ(call(app_, "select_folder_dialog"), ok("null"));
  app_->picked = "C:\\Users\\Zo\xC3\xAB\n";
  // The picked text, including its non-ASCII letter, backslashes and newline, is returned as an
  // escaped JSON string.
  EXPECT_EQ(call(app_, "select_folder_dialog"), ok("\"C:\\\\Users\\\\Zo\xC3\xAB\\n\""));
  app_->picker_fails = true;
  // When the picker fails, the answer is a fatal-error text naming run_folder_picker.
  auto failed = call(app_, "select_folder_dialog");
  ASSERT_TRUE(failed.has_value() && !failed->has_value());
  EXPECT_TRUE(failed->error().ends_with("(run_folder_picker) stopped on a fatal error: the event loop has ended"))
      << failed->error();
}

TEST_F(Commands, SearchDocumentsPassesArgumentsAndTheNotedGeneration) {
  std::vector<SearchRequest> seen;
  std::mutex mutex;
  WorkServices recording = interim_work_services();
  recording.run_search = [&](App, SearchRequest request) -> std::expected<std::vector<SearchHit>, std::string> {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    if (request.query == "fail") return std::unexpected(std::string("Enter a keyword to search."));
    return std::vector<SearchHit>{{"a.txt", "/d/a.txt", "d", "x <mark>y</mark> &amp; \"z\""}, {"b", "/b", "/", ""}};
  };
  auto app = make_app(recording);
  // The query reaches the service untrimmed and a null limit arrives as nullopt. Hits are
  // serialized field by field, and the snippet's markup is kept, with only its quotes escaped.
  EXPECT_EQ(call(app, "search_documents", R"({"query":" q ","folders":["/d"],"limit":null})"),
            ok(R"([{"file_name":"a.txt","file_path":"/d/a.txt","parent_folder":"d","snippet":"x <mark>y</mark> &amp; \"z\""},)"
               R"({"file_name":"b","file_path":"/b","parent_folder":"/","snippet":""}])"));
  EXPECT_EQ(call(app, "search_documents", R"({"query":"fail","folders":[],"limit":0,"exact":true})"),
            err("Enter a keyword to search."));
  ASSERT_EQ(seen.size(), 2u);
  // Each search takes the next search generation from 0, so the first notes 1 and the second notes
  // 2.
  EXPECT_EQ(seen[0].query, " q ");
  EXPECT_EQ(seen[0].folders, std::vector<std::string>{"/d"});
  EXPECT_EQ(seen[0].limit, std::nullopt);
  EXPECT_EQ(seen[0].exact, std::nullopt);
  EXPECT_EQ(seen[0].noted, 1u);
  EXPECT_EQ(seen[1].limit, 0u);
  EXPECT_EQ(seen[1].exact, true);
  EXPECT_EQ(seen[1].noted, 2u);
  // The request carries the state's own counter, so a later search or a cancel can supersede it
  // while it runs.
  EXPECT_EQ(seen[1].generation, app->states().get<AppState>()->search_generation);
}

TEST_F(Commands, InterimSearchAnswersEmptyAndSkipsSupersededWork) {
  EXPECT_EQ(call(app_, "search_documents", R"({"query":"x","folders":["/d"]})"), ok("[]"));
  EXPECT_EQ(app_->event_names(), std::vector<std::string>{"work-started"});
  // Noted 0 while the counter is past 0 makes this request stale.
  SearchRequest stale{.query = "x", .folders = {"/d"}, .generation = state().search_generation, .noted = 0};
  EXPECT_EQ(interim_run_search(app_, stale), std::vector<SearchHit>{});
  EXPECT_EQ(app_->event_names().size(), 1u);  // superseded: no "work-started"
}

// The later of two searches sent back to back is the one the earlier yields
// to, however the runtime's workers take them up: with every worker busy
// when both calls arrive, the generations are already taken, in order.
TEST_F(Commands, SearchesTakeTheirGenerationsInTheOrderTheCallsArrive) {
  std::mutex mutex;
  std::map<std::string, uint64_t> noted;  // query -> its noted generation
  WorkServices recording = interim_work_services();
  recording.run_search = [&](App, SearchRequest request) -> std::expected<std::vector<SearchHit>, std::string> {
    {
      std::lock_guard lock(mutex);
      noted[request.query] = request.noted;
    }
    if (request.generation->load() != request.noted) return std::vector<SearchHit>{};
    return std::vector<SearchHit>{{request.query, "/d/" + request.query, "d", ""}};
  };
  auto app = make_app(recording);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Two tasks occupy both workers until released, so neither search can start before both calls
  // have been made.
  std::latch busy(2);  // the fixture's runtime has two workers
  for (int i = 0; i < 2; ++i) {
    runtime_.spawn([&busy, released] {
      busy.count_down();
      released.wait();
    });
  }
  busy.wait();
  std::vector<std::future<CommandAnswer>> answers;
  for (const char* query : {"first", "second"}) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    answers.push_back(promise->get_future());
    CommandCall search{"search_documents", *quorlin::parse_json(fmt::format(R"({{"query":"{}","folders":["/d"]}})", query)),
                       [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); }};
    // invoke_handler takes the generation when the call arrives, not when a worker runs it, so the
    // counter reads 2 before any search runs.
    ASSERT_TRUE(invoke_handler(app, search));
  }
  EXPECT_EQ(app->states().get<AppState>()->search_generation->load(), 2u);
  // Releasing frees the workers; the two searches may then run in either order.
  release.set_value();
  for (auto& answer : answers) ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The second search's generation is current, so it answers its hit. The first notes 1 against a
  // counter of 2 and yields.
  EXPECT_EQ(answers[1].get(),
            ok(R"([{"file_name":"second","file_path":"/d/second","parent_folder":"d","snippet":""}])"));
  EXPECT_EQ(noted, (std::map<std::string, uint64_t>{{"first", 1}, {"second", 2}}));
}

}  // namespace
}  // namespace tarnwick
