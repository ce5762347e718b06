// Test doubles for the core: an application handle that records events and
// opener calls, an engine backend that keeps the schema in "meta.json", and
// a helper that makes a command call and waits for its answer.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/json_reader.h"
#include "quorlin/schema/schema_json_reader.h"
#include "quorlin/schema/schema_json_writer.h"
#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/engine_backend.h"
#include "interim_work.h"
#include "tarnwick/core/router.h"

namespace tarnwick::testing {

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
};

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(Runtime& runtime, std::optional<std::string> data_dir = std::nullopt,
                   WorkServices services = interim_work_services())
      : AppHandle(runtime, std::move(services)), data_dir_(std::move(data_dir)) {}

  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
    return {};
  }
  std::optional<std::string> pick_folder() override {
    std::lock_guard lock(mutex_);
    if (picker_fails) quorlin::panic("the event loop has ended");
    return picked;
  }
  std::expected<void, std::string> open_path(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(path);
    if (opener_error) return std::unexpected(*opener_error);
    return {};
  }
  std::optional<std::string> app_data_dir() const override { return data_dir_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const Event& e : events()) names.push_back(e.name);
    return names;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Set before the call that uses them.
  std::optional<std::string> picked;
  bool picker_fails = false;
  std::optional<std::string> opener_error;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
  std::optional<std::string> data_dir_;
};

// Keeps the schema as the whole of "meta.json"; anything else there fails to open.
class SchemaFileBackend : public EngineBackend {
 public:
  // What the test puts in the index: the texts every field holds, or the
  // failure of every question asked of it, and what a check of its files
  // finds.
  struct Contents {
    std::vector<std::string> terms;
    std::optional<std::string> error;
    FilesCheck check;
  };

  class Index : public OpenedIndex {
   public:
    Index(quorlin::Schema schema, std::shared_ptr<const Contents> contents, std::filesystem::path dir)
        : schema_(std::move(schema)), contents_(std::move(contents)), dir_(std::move(dir)) {}
    const quorlin::Schema& schema() const override { return schema_; }
    std::expected<bool, std::string> holds_listed_file(quorlin::Field, quorlin::Field, std::string_view text) override {
      if (contents_->error) return std::unexpected(*contents_->error);
      return std::find(contents_->terms.begin(), contents_->terms.end(), text) != contents_->terms.end();
    }
    std::expected<std::vector<std::string>, std::string> live_terms(quorlin::Field) const override {
      if (contents_->error) return std::unexpected(*contents_->error);
      return contents_->terms;
    }
    FilesCheck check_files() const override { return contents_->check; }
    std::expected<bool, std::string> unfinished() override {
      return std::filesystem::exists(dir_ / kRebuildMarkFile);
    }

   private:
    quorlin::Schema schema_;
    std::shared_ptr<const Contents> contents_;
    std::filesystem::path dir_;
  };

  // Stands for the rebuild mark the engine keeps in "meta.json".
  static constexpr std::string_view kRebuildMarkFile = "rebuild-mark";

  std::expected<std::shared_ptr<OpenedIndex>, std::string> create_in_dir(const std::string& dir,
                                                                         const quorlin::Schema& schema) override {
    ++creates;
    if (create_error) return std::unexpected(*create_error);
    std::ofstream(std::filesystem::path(dir) / "meta.json") << quorlin::schema_to_json(schema);
    return std::make_shared<Index>(schema, contents, dir);
  }
  std::expected<std::shared_ptr<OpenedIndex>, OpenFailure> open_in_dir(const std::string& dir) override {
    ++opens;
    if (open_error) return std::unexpected(*open_error);
    std::ifstream in(std::filesystem::path(dir) / "meta.json");
    std::stringstream text;
    text << in.rdbuf();
    auto schema = quorlin::deserialize_schema(text.str());
    if (!schema) return std::unexpected(OpenFailure{schema.error().to_string(), true});
    return std::make_shared<Index>(std::move(*schema), contents, dir);
  }
  // Every file not named with a leading dot stands for a file of an index.
  std::expected<bool, std::string> holds_index_files(const std::string& dir) override {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.path().filename().string().starts_with(".")) return true;
    }
    return false;
  }
  // As the engine's: unless a writer holds the index, or it is found sound
  // and fitting once more, the index's files (here everything but the lock
  // files) go and a new index, marked as being rebuilt, takes its place.
  std::expected<std::shared_ptr<OpenedIndex>, RebuildFailure> rebuild_in_dir(const std::string& dir,
                                                                             const quorlin::Schema& schema,
                                                                             const SchemaFits& fits) override {
    if (writer_busy) return std::unexpected(RebuildFailure{"Failed to acquire Lockfile: LockBusy", true});
    if (auto opened = open_in_dir(dir);
        opened && fits((*opened)->schema()) && contents->check.verdict == FilesCheck::Verdict::Sound)
      return std::move(*opened);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.path().filename().string().starts_with(".quorlin-")) std::filesystem::remove_all(entry.path());
    }
    auto created = create_in_dir(dir, schema);
    if (!created) return std::unexpected(RebuildFailure{created.error()});
    std::ofstream(std::filesystem::path(dir) / kRebuildMarkFile) << "";
    return std::move(*created);
  }

  // Shared by every index this backend makes; change it in place.
  std::shared_ptr<Contents> contents = std::make_shared<Contents>();
  int creates = 0;
  int opens = 0;
  std::optional<std::string> create_error;
  std::optional<OpenFailure> open_error;  // every open fails with it
  bool writer_busy = false;               // another process's writer holds the index
};

// Calls `name` with the JSON text `args` and waits for the answer; nullopt
// when the router does not handle the name.
inline std::optional<CommandAnswer> call(const App& app, std::string name, std::string_view args = "{}") {
  auto parsed = quorlin::parse_json(args);
  QUORLIN_ASSERT_MSG(parsed.has_value(), "test arguments must be JSON");
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> future = promise->get_future();
  CommandCall command{std::move(name), std::move(*parsed),
                      [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); }};
  if (!invoke_handler(app, command)) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) quorlin::panic("no answer in 20 s");
  return future.get();
}

// While it lives, no file of this process can grow (writes fail with "File
// too large"), as on a full disk; files already written stay readable.
class NoRoomToWrite {
 public:
  NoRoomToWrite() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  NoRoomToWrite(const NoRoomToWrite&) = delete;
  NoRoomToWrite& operator=(const NoRoomToWrite&) = delete;
  ~NoRoomToWrite() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = nullptr;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace tarnwick::testing
