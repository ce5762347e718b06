// AppHandle: what the core asks of its host (the desktop window, or the
// headless mode): the state registry, events to the page, the folder
// dialog, the default-program opener, the runtime, and the two long jobs.
//
// The host owns one AppHandle for the life of the process and hands out
// copies of the shared pointer (`App`); every member is safe to call from
// any thread unless noted.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/core/folder_change.h"
#include "tarnwick/core/index_summary.h"
#include "tarnwick/core/runtime.h"
#include "tarnwick/core/search_hit.h"
#include "tarnwick/core/state_registry.h"

namespace tarnwick {

class AppHandle;
using App = std::shared_ptr<AppHandle>;

// The indexing job and the search service, called through their contracts.
// Both run on a thread of the blocking pool. The job makes the command's
// folder change under the index's writer (an empty one for a re-index).
struct WorkServices {
  std::function<std::expected<IndexSummary, std::string>(App, FolderChange)> run_index_job;
  std::function<std::expected<std::vector<SearchHit>, std::string>(App, SearchRequest)> run_search;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  StateRegistry& states() { return states_; }
  Runtime& runtime() { return runtime_; }
  const WorkServices& services() const { return services_; }

  // Sends the event `name` with the JSON text `payload` to every page.
  // Error: a text when it cannot be sent.
  virtual std::expected<void, std::string> emit(std::string_view name, std::string payload) = 0;
  // Shows the native pick-folder dialog and waits for the user. Result: the
  // chosen folder, or none when cancelled. Never call it on the main thread.
  // Throws a Panic when the dialog can never answer (the event loop ended).
  virtual std::optional<std::string> pick_folder() = 0;
  // Opens the file with the system's default program. Error: the opener's text.
  virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
  // The user's data folder for this application, or none when it cannot be
  // resolved.
  virtual std::optional<std::string> app_data_dir() const = 0;

 protected:
  AppHandle(Runtime& runtime, WorkServices services) : runtime_(runtime), services_(std::move(services)) {}

 private:
  StateRegistry states_;
  Runtime& runtime_;
  WorkServices services_;
};

}  // namespace tarnwick
