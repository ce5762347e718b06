// Test support for the indexing job: an application with a registered
// AppState over a temporary data folder, a model of the index that the job
// can run against without the engine, and small document writers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/engine_backend.h"
#include "quorlin/testing/temp_folder.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/indexing/index_access.h"
#include "tarnwick/indexing/index_job.h"
#include "zip_writer.h"

namespace tarnwick::jobtest {

struct Event {
  std::string name;
  std::string payload;
};

// An application that records the events sent to the page.
class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(Runtime& runtime) : AppHandle(runtime, WorkServices{}) {}
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    if (on_emit) on_emit(name);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
    return {};
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const Event& e : events()) names.push_back(e.name);
    return names;
  }

  // Called with each event's name on the emitting thread; set before a run.
  std::function<void(std::string_view name)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// An index known by its schema only, for runs over the model index.
class SchemaOnlyIndex final : public OpenedIndex {
 public:
  explicit SchemaOnlyIndex(quorlin::Schema schema) : schema_(std::move(schema)) {}
  const quorlin::Schema& schema() const override { return schema_; }

 private:
  quorlin::Schema schema_;
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The committed documents of a model index, as (field id -> values) maps in
// segments; every commit makes one segment, and a deletion marks documents
// dead where they are.
struct ModelDocument {
  std::map<uint32_t, std::vector<std::string>> values;
  bool alive = true;
  bool holds(uint32_t field, std::string_view value) const {
    auto at = values.find(field);
    return at != values.end() && std::find(at->second.begin(), at->second.end(), value) != at->second.end();
  }
};

struct ModelIndex {
  std::vector<std::vector<ModelDocument>> segments;
  int commits = 0;
  int writers_created = 0;
  // Called before each addition with the number of documents added by the
  // run so far; may throw a Panic or return an error text.
  std::function<std::optional<std::string>(size_t added)> on_add;
  std::function<void()> on_create_writer;
  std::function<void()> on_visit;
  // When set, create_writer fails with this text; `writer_busy` tells
  // whether it is another writer's lock.
  std::optional<std::string> writer_error;
  bool writer_busy = false;
  // When set, the final commit fails with it (committing nothing), or the
  // wait for the writer's threads after it.
  std::optional<std::string> final_commit_error;
  std::optional<std::string> wait_error;
  // Whether the run's writer exists (and keeps other runs out), and what is
  // called when it goes.
  bool writer_alive = false;
  std::function<void()> on_writer_gone;

  // The live documents holding `value` in `field`.
  size_t live_documents(uint32_t field, std::string_view value) const {
    size_t count = 0;
    for (const auto& segment : segments) {
      for (const ModelDocument& doc : segment) count += doc.alive && doc.holds(field, value) ? 1 : 0;
    }
    return count;
  }
  std::vector<const ModelDocument*> live() const {
    std::vector<const ModelDocument*> out;
    for (const auto& segment : segments) {
      for (const ModelDocument& doc : segment) {
        if (doc.alive) out.push_back(&doc);
      }
    }
    return out;
  }
};

class ModelTerm final : public SegmentTerm {
 public:
  ModelTerm(std::string value, bool live) : value_(std::move(value)), live_(live) {}
  std::string_view value() const override { return value_; }
  std::expected<bool, std::string> has_live_holder() const override { return live_; }

 private:
  std::string value_;
  bool live_;
};

class ModelAccess final : public IndexAccess {
 public:
  explicit ModelAccess(ModelIndex& model) : model_(model) {}

  std::expected<void, std::string> visit_terms(quorlin::Field field, const TermVisitor& visit) override {
    if (model_.on_visit) model_.on_visit();
    const uint32_t id = field.field_id();
    for (const auto& segment : model_.segments) {
      std::map<std::string, bool> terms;  // value -> a live document holds it
      for (const ModelDocument& doc : segment) {
        auto at = doc.values.find(id);
        if (at == doc.values.end()) continue;
        for (const std::string& value : at->second) terms[value] = terms[value] || doc.alive;
      }
      for (const auto& [value, live] : terms) {
        auto go_on = visit(ModelTerm(value, live));
        if (!go_on) return std::unexpected(go_on.error());
        if (!*go_on) return {};
      }
    }
    return {};
  }
  std::expected<void, std::string> create_writer() override {
    if (model_.writer_error) return std::unexpected(*model_.writer_error);
    ++model_.writers_created;
    model_.writer_alive = true;
    if (model_.on_create_writer) model_.on_create_writer();
    return {};
  }
  bool writer_lock_busy() const override { return model_.writer_error && model_.writer_busy; }
  std::expected<void, std::string> add_document(quorlin::Document document) override {
    if (model_.on_add) {
      if (auto error = model_.on_add(added_); error) return std::unexpected(*error);
    }
    ++added_;
    ModelDocument doc;
    for (const quorlin::FieldValue& value : document) doc.values[value.field.field_id()].push_back(*value.value.as_str());
    // Built in place: g++ 12 loses track of a moved variant's alternative.
    pending_.emplace_back(std::in_place_type<ModelDocument>, std::move(doc));
    return {};
  }
  void delete_term(const quorlin::Term& term) override {
    auto bytes = term.value_bytes();
    pending_.emplace_back(std::in_place_type<Deletion>, term.field().field_id(),
                          std::string(bytes.begin(), bytes.end()));
  }
  std::expected<void, std::string> commit() override {
    ++model_.commits;
    std::vector<ModelDocument> segment;
    for (auto& op : pending_) {
      if (auto* doc = std::get_if<ModelDocument>(&op)) {
        segment.push_back(std::move(*doc));
        continue;
      }
      const Deletion& deletion = std::get<Deletion>(op);
      auto kill = [&](std::vector<ModelDocument>& docs) {
        for (ModelDocument& doc : docs) doc.alive = doc.alive && !doc.holds(deletion.field, deletion.value);
      };
      for (auto& committed : model_.segments) kill(committed);
      kill(segment);
    }
    pending_.clear();
    if (!segment.empty()) model_.segments.push_back(std::move(segment));
    return {};
  }
  std::expected<void, std::string> final_commit(bool) override {
    if (model_.final_commit_error) return std::unexpected(*model_.final_commit_error);
    return commit();
  }
  std::expected<void, std::string> wait_merging_threads() override {
    writer_gone();
    if (model_.wait_error) return std::unexpected(*model_.wait_error);
    return {};
  }
  void drop_writer() override {
    pending_.clear();
    writer_gone();
  }

 private:
  void writer_gone() {
    if (!std::exchange(model_.writer_alive, false)) return;
    if (model_.on_writer_gone) model_.on_writer_gone();
  }
  struct Deletion {
    uint32_t field;
    std::string value;
  };
  ModelIndex& model_;
  std::vector<std::variant<ModelDocument, Deletion>> pending_;
  size_t added_ = 0;
};

inline IndexAccessFactory model_access(ModelIndex& model) {
  return [&model](OpenedIndex&) -> std::expected<std::unique_ptr<IndexAccess>, std::string> {
    return std::make_unique<ModelAccess>(model);
  };
}

// A registered AppState over a temporary data folder, documents under
// "docs/", and the index given by `index` (the schema-only index when null).
class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_ = root_ / "docs";
    std::filesystem::create_directories(docs_);
    app_ = std::make_shared<RecordingApp>(runtime_);
  }

  // Registers AppState with `folders` over `index`.
  void register_state(std::vector<std::string> folders, std::shared_ptr<OpenedIndex> index = nullptr) {
    quorlin::Schema schema = build_app_schema();
    if (!index) index = std::make_shared<SchemaOnlyIndex>(schema);
    fields_ = *usable_index_fields(schema);
    std::filesystem::create_directories(root_ / "data");
    const std::string registry = (root_ / "data" / "indexed-folders.json").string();
    QUORLIN_ASSERT(write_folder_file(registry, folders).has_value());
    state_ = std::make_shared<AppState>(registry, fields_, std::move(index), std::move(folders), true);
    app_->states().manage(state_);
  }

  std::string write(const std::filesystem::path& relative, std::string_view bytes) {
    std::filesystem::path path = docs_ / relative;
    std::filesystem::create_directories(path.parent_path());
    put_file(path, bytes);
    return path.string();
  }
  std::string canonical_docs() const { return *canonical_path(docs_.string()); }

  std::expected<IndexSummary, std::string> run_model(FolderChange change = {}) {
    return run_index_job_with(app_, model_access(model_), std::move(change));
  }

  std::vector<std::string> events_named(std::string_view name) const {
    std::vector<std::string> out;
    for (const Event& e : app_->events()) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  quorlin::TempFolder dir_;
  std::filesystem::path root_{dir_.path()};
  std::filesystem::path docs_;
  Runtime runtime_;
  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<AppState> state_;
  IndexFields fields_;
  ModelIndex model_;
};

inline std::string simple_docx(std::string_view text) {
  return testing::make_docx(testing::word_document("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"));
}

inline std::string simple_xlsx(std::string_view cell) {
  using testing::ZipMethod;
  return testing::make_zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>", ZipMethod::Deflate},
                   {"xl/worksheets/sheet1.xml",
                    "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>" + std::string(cell) +
                        "</t></is></c></row></sheetData></worksheet>",
                    ZipMethod::Deflate}});
}

// Sets the last-write time of `path` `seconds` after 1970 (so that an edit
// is seen even within the file system's time resolution).
// The lines of `text` (each ending in a line feed) in sorted order: the
// walk meets the files of a folder in the order the system lists them.
inline std::vector<std::string> sorted_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size() - 1;
    lines.emplace_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline void set_mtime(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace tarnwick::jobtest
