// Setup: run once by the host when the window exists, before any command is
// dispatched. Resolves the data folder, opens the index or rebuilds it,
// loads the folder registry and registers AppState.
//
// Runs on the main thread before other application threads exist.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quorlin/schema/schema.h"
#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

inline constexpr std::string_view kAppIdentifier = "com.tarnwick.app";

// The folders and files below the data folder.
struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path index_dir;     // "quorlin-index"
  std::filesystem::path folders_file;  // "indexed-folders.json"
  std::filesystem::path legacy_file;   // "indexed-root.txt"

  static AppPaths under(const std::filesystem::path& data_dir);
};

// The data folder: `xdg_data_home` when it is an absolute path, else
// `home` + "/.local/share", joined with the identifier; none when neither
// gives an absolute path.
std::optional<std::string> resolve_app_data_dir(const char* xdg_data_home, const char* home);

// The six fields, in this order: file_name, file_path, root, has_quote,
// file_stamp, body.
quorlin::Schema build_app_schema();

// The ids of the six fields in `schema`, by name, if all exist and
// "file_path" and "root" are indexed; none otherwise (the index is then
// rebuilt).
std::optional<IndexFields> usable_index_fields(const quorlin::Schema& schema);

struct OpenedEngine {
  std::shared_ptr<OpenedIndex> index;
  IndexFields fields;
  bool needs_reindex = false;
  bool created = false;  // no "meta.json" was there
};

// Deletes `index_dir` with everything in it, creates it again and a new
// empty index in it. Error: the operating-system error's text (folder
// deletion or creation) or the engine's text (creation).
std::expected<std::shared_ptr<OpenedIndex>, std::string> recreate_index_folder(const std::filesystem::path& index_dir,
                                                                               const quorlin::Schema& schema,
                                                                               EngineBackend& backend);

// Opens the index in `index_dir` (which exists), or creates it when there is
// no "meta.json" (`created` is then true), or deletes and re-creates the
// folder when the index or one of its segments cannot be opened or its
// schema is not usable (`needs_reindex` is then true). Errors: those of
// creation and of recreate_index_folder.
std::expected<OpenedEngine, std::string> open_or_rebuild_index(const std::filesystem::path& index_dir,
                                                               const quorlin::Schema& schema,
                                                               EngineBackend& backend);

// The whole setup. A created index with registered folders (its
// "meta.json" was lost) also needs a re-index. `backend` must outlive the
// registered AppState, whose recreate_index uses it. Error: the setup
// error's text ("unknown path" when the data folder cannot be resolved).
std::expected<void, std::string> setup_app_state(AppHandle& app, EngineBackend& backend);

}  // namespace tarnwick
