// Setup: run once by the host when the window exists, before any command is
// dispatched. Resolves the data folder, opens the index or rebuilds it,
// loads the folder registry and registers AppState.
//
// Runs on the main thread before other application threads exist.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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
  bool created = false;  // the folder held no file of an index
};

// Opens the index in `index_dir` (which exists), or creates it when the
// folder holds no file of an index (`created` is then true). An index whose
// bytes are damaged (a format, a file "meta.json" names that is missing,
// index files without "meta.json") or whose schema is not usable is rebuilt
// empty, marked as being rebuilt (`needs_reindex` is true for a marked
// index, one a rebuild cut short left so too, and for one a run cut short
// left marked while no writer holds it); when another process's
// writer holds it, nothing is deleted, `index` is null and
// `needs_reindex` true, so that a later run rebuilds it. Errors: an error of
// the system while opening (the folder is left untouched), and those of
// creation and of a rebuild.
std::expected<OpenedEngine, std::string> open_or_rebuild_index(const std::filesystem::path& index_dir,
                                                               const quorlin::Schema& schema,
                                                               EngineBackend& backend);

// AppState's heal_index: opens the index in `index_dir` afresh (creating
// the folder when it is gone) and checks its files; a sound index with
// `fields` is the result (one marked as being rebuilt too: the run goes on
// with it); damaged files, or an index that cannot serve `fields`, are
// rebuilt through the backend, under the registry's lock beside
// `folders_file` (which starts hold too), which checks them once more under
// its locks. Errors: an error of the system while opening or checking, the
// busy-lock text, a failed rebuild.
std::expected<std::shared_ptr<OpenedIndex>, std::string> heal_index(const std::filesystem::path& index_dir,
                                                                    const std::filesystem::path& folders_file,
                                                                    const quorlin::Schema& schema,
                                                                    const IndexFields& fields,
                                                                    EngineBackend& backend);

// Runs `pause` (when not empty) in heal_index between its verdict that the
// index is damaged and the rebuild.
void set_heal_pause_for_test(std::function<void()> pause);

// The whole setup. A created index with registered folders (the index
// folder was emptied or removed) also needs a re-index. The index is opened
// and the registry loaded under the registry's lock, so that processes
// started together make one index and one list; the temporary files of
// registry saves a kill cut short go first. `backend` must outlive the
// registered AppState, whose heal_index uses it. Error: the setup error's
// text ("unknown path" when the data folder cannot be resolved).
std::expected<void, std::string> setup_app_state(AppHandle& app, EngineBackend& backend);

}  // namespace tarnwick
