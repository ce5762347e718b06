/*
 * Prepares the application's on-disk state at startup: it resolves the data folder, builds the
 * index schema, opens, creates or rebuilds the search index, and loads the list of indexed
 * folders. setup_app_state runs these steps in order while it holds the folder-registry lock, so
 * that a second starting process cannot create an index in a folder being rebuilt, and it releases
 * the lock once the list is loaded. usable_index_fields checks a stored schema for the six named
 * fields and gives their ids. Both open_or_rebuild_index and heal_index use it to decide whether
 * an existing index can be kept. heal_index is stored in the AppState and rebuilds only after it
 * takes the same registry lock again.
 */
#include "tarnwick/core/setup.h"

#include <cstdio>
#include <system_error>

#include "quorlin/common/io_error.h"
#include "quorlin/common/test_hook.h"
#include "tarnwick/core/folder_registry.h"

namespace tarnwick {

namespace {

// Converts the error code to the text IoError gives for its errno value, which matches the form of
// the other I/O errors.
std::string os_error_text(const std::error_code& ec) { return quorlin::IoError::from_errno(ec.value()).to_string(); }

// Creates dir together with any missing parents; a folder that already exists counts as success.
std::expected<void, std::string> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  // create_directories reports success for an existing non-folder on some
  // paths; the index needs a real folder.
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(os_error_text(std::make_error_code(std::errc::not_a_directory)));
  return {};
}

// Runs in heal_index between the check of the open index and the locked rebuild;
// set_heal_pause_for_test installs what it runs.
quorlin::TestHook heal_pause;

}  // namespace

void set_heal_pause_for_test(std::function<void()> pause) { heal_pause.set(std::move(pause)); }

AppPaths AppPaths::under(const std::filesystem::path& data_dir) {
  return AppPaths{
      .data_dir = data_dir,
      .index_dir = data_dir / "quorlin-index",
      .folders_file = data_dir / "indexed-folders.json",
      .legacy_file = data_dir / "indexed-root.txt",
  };
}

// Only absolute paths count: XDG_DATA_HOME wins when it starts with '/', otherwise
// HOME/.local/share is used; e.g. a null XDG value and HOME "/home/u" give "/home/u/.local/share/"
// followed by kAppIdentifier. If neither is absolute, the result is nullopt.
std::optional<std::string> resolve_app_data_dir(const char* xdg_data_home, const char* home) {
  std::filesystem::path base;
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    base = xdg_data_home;
  } else if (home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return (base / kAppIdentifier).string();
}

// file_name and body are full text and stored, file_path and root are raw strings and stored, and
// has_quote and file_stamp are raw and unstored; usable_index_fields looks these names up.
quorlin::Schema build_app_schema() {
  quorlin::SchemaBuilder builder;
  const quorlin::TextOptions stored_text = quorlin::FULL_TEXT_PRESET.with_stored();
  const quorlin::TextOptions stored_raw = quorlin::RAW_STRING_PRESET.with_stored();
  builder.add_text_field("file_name", stored_text);
  builder.add_text_field("file_path", stored_raw);
  builder.add_text_field("root", stored_raw);
  builder.add_text_field("has_quote", quorlin::RAW_STRING_PRESET);
  builder.add_text_field("file_stamp", quorlin::RAW_STRING_PRESET);
  builder.add_text_field("body", stored_text);
  return std::move(builder).build();
}

std::optional<IndexFields> usable_index_fields(const quorlin::Schema& schema) {
  // Ids come from the stored schema itself, so an index whose fields sit at
  // other positions (or that has more fields) is still written correctly.
  auto field = [&](std::string_view name) -> std::optional<quorlin::Field> {
    auto found = schema.get_field(name);
    if (!found) return std::nullopt;
    return *found;
  };
  auto file_path = field("file_path");
  auto root = field("root");
  auto has_quote = field("has_quote");
  auto file_stamp = field("file_stamp");
  auto file_name = field("file_name");
  auto body = field("body");
  // All six fields must exist, and file_path and root must also be indexed; otherwise the caller
  // treats the index as unusable.
  if (!file_path || !root || !has_quote || !file_stamp || !file_name || !body) return std::nullopt;
  if (!schema.get_field_entry(*file_path).is_indexed() || !schema.get_field_entry(*root).is_indexed())
    return std::nullopt;
  return IndexFields{*file_name, *file_path, *body, *root, *has_quote, *file_stamp};
}

std::expected<OpenedEngine, std::string> open_or_rebuild_index(const std::filesystem::path& index_dir,
                                                               const quorlin::Schema& schema,
                                                               EngineBackend& backend) {
  // Dereferenced without a check, so the schema passed in must contain every field that
  // usable_index_fields needs, as build_app_schema's does.
  const IndexFields fresh = *usable_index_fields(schema);
  std::error_code ec;
  // An error while checking counts as no meta.json, which sends the folder down the lost-index
  // path.
  const bool has_meta = std::filesystem::exists(index_dir / "meta.json", ec) && !ec;
  if (!has_meta) {
    // Files of an index without its "meta.json" are an index that lost the
    // list of its documents: it is rebuilt under the mark below, so that no
    // process takes the part a run has refilled for the whole.
    auto lost = backend.holds_index_files(index_dir.string());
    if (!lost) return std::unexpected(std::move(lost).error());
    // Only a folder holding no index files gets a fresh index, with needs_reindex false and
    // created true.
    if (!*lost) {
      auto created = backend.create_in_dir(index_dir.string(), schema);
      if (!created) return std::unexpected(created.error());
      return OpenedEngine{std::move(*created), fresh, false, true};
    }
  }
  // A rebuild or a run cut short, here or by another process, left its mark.
  auto opened_engine = [](std::shared_ptr<OpenedIndex> index,
                          const IndexFields& fields) -> std::expected<OpenedEngine, std::string> {
    // needs_reindex is taken from whether the index still carries a mark of an unfinished rebuild
    // or run.
    auto unfinished = index->unfinished();
    if (!unfinished) return std::unexpected(std::move(unfinished).error());
    return OpenedEngine{std::move(index), fields, *unfinished};
  };
  if (has_meta) {
    auto opened = backend.open_in_dir(index_dir.string());
    if (opened) {
      // An index that opens but lacks usable fields falls through to the rebuild, as does one
      // reported damaged; any other open error is returned and no files are touched.
      if (auto fields = usable_index_fields((*opened)->schema())) return opened_engine(std::move(*opened), *fields);
    } else if (!opened.error().damaged) {
      return std::unexpected(std::move(opened.error().text));
    }
  }  // the opened index is closed here, before its files go
  auto rebuilt = backend.rebuild_in_dir(index_dir.string(), schema,
                                        [](const quorlin::Schema& stored) { return usable_index_fields(stored).has_value(); });
  // If another process is writing the index, setup goes on with a null index that needs a reindex
  // instead of failing; setup_app_state then skips note_listing, and the folder loader gets
  // kIndexNotOpenText.
  if (!rebuilt && rebuilt.error().busy) {
    std::fprintf(stderr, "[tarnwick] the index cannot be opened and another process is writing it: %s\n",
                 rebuilt.error().text.c_str());
    return OpenedEngine{nullptr, fresh, true};
  }
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error().text));
  // If the rebuilt index's schema gives no usable fields, the ids of the schema passed in are used
  // instead.
  const IndexFields fields = usable_index_fields((*rebuilt)->schema()).value_or(fresh);
  return opened_engine(std::move(*rebuilt), fields);
}

// Reopens the index and returns it when its fields equal the ones this state writes with and
// check_files finds it Sound. An Unchecked verdict is returned as an error. Any other verdict,
// different fields, or an index reported damaged on open leads to a rebuild under the registry
// lock.
std::expected<std::shared_ptr<OpenedIndex>, std::string> heal_index(const std::filesystem::path& index_dir,
                                                                    const std::filesystem::path& folders_file,
                                                                    const quorlin::Schema& schema,
                                                                    const IndexFields& fields,
                                                                    EngineBackend& backend) {
  if (auto made = create_folder(index_dir); !made) return std::unexpected(made.error());
  {
    auto opened = backend.open_in_dir(index_dir.string());
    if (opened) {
      if (usable_index_fields((*opened)->schema()) == fields) {
        FilesCheck check = (*opened)->check_files();
        if (check.verdict == FilesCheck::Verdict::Sound) return std::move(*opened);
        if (check.verdict == FilesCheck::Verdict::Unchecked) return std::unexpected(std::move(check.text));
        std::fprintf(stderr, "[tarnwick] the index is rebuilt: %s\n", check.text.c_str());
      }
    } else if (!opened.error().damaged) {
      return std::unexpected(std::move(opened.error().text));
    }
  }
  // Runs while no lock is held, so a test can start a second setup at exactly this point.
  heal_pause.run();
  // A process starting meanwhile would find no "meta.json" and create an
  // index of its own in the folder being emptied: starts hold this lock.
  auto registry_lock = lock_folder_registry(folders_file.string());
  if (!registry_lock) return std::unexpected(std::move(registry_lock).error());
  // Unlike the startup rebuild, this one accepts a stored schema only if it gives exactly the
  // fields this state already writes with.
  auto rebuilt = backend.rebuild_in_dir(index_dir.string(), schema, [&](const quorlin::Schema& stored) {
    return usable_index_fields(stored) == fields;
  });
  if (!rebuilt) return std::unexpected(std::move(rebuilt.error().text));
  return std::move(*rebuilt);
}

std::expected<void, std::string> setup_app_state(AppHandle& app, EngineBackend& backend) {
  const std::optional<std::string> data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(std::string("unknown path"));
  const AppPaths paths = AppPaths::under(*data_dir);
  if (auto made = create_folder(paths.index_dir); !made) return std::unexpected(made.error());
  const quorlin::Schema schema = build_app_schema();
  // Held while the index is opened and the folder list is loaded, so no other start opens or
  // rebuilds the index and rewrites the registry at the same time.
  auto registry_lock = lock_folder_registry(paths.folders_file.string());
  if (!registry_lock) return std::unexpected(registry_lock.error());
  remove_killed_save_files(paths.folders_file.string());
  auto engine = open_or_rebuild_index(paths.index_dir, schema, backend);
  if (!engine) return std::unexpected(engine.error());
  const IndexFields fields = engine->fields;
  std::shared_ptr<OpenedIndex> index = engine->index;
  // The loader may ask the index for its live root terms to rebuild an unreadable registry; with
  // no index open, it gets an error instead.
  auto folders = load_folder_list(paths.folders_file.string(), paths.legacy_file.string(),
                                  [&]() -> std::expected<std::vector<std::string>, std::string> {
                                    // Not saved then: the next start asks again.
                                    if (index == nullptr) return std::unexpected(std::string(kIndexNotOpenText));
                                    return index->live_terms(fields.root);
                                  });
  if (!folders) return std::unexpected(folders.error());
  registry_lock->release();
  // A reindex is needed when the index was rebuilt or left unfinished, or when a new index was
  // created while folders are already listed; e.g. a fresh index with two registered folders gives
  // needs_reindex true.
  const bool needs_reindex = engine->needs_reindex || (engine->created && !folders->empty());
  // Until a commit replaces this listing, the index lacks what it was
  // marked for (the documents of a lost or damaged index).
  if (needs_reindex && index != nullptr) index->note_listing();
  auto state = std::make_shared<AppState>(paths.folders_file.string(), fields, std::move(index), std::move(*folders),
                                          needs_reindex);
  // backend is captured by reference, so it must outlive the managed state; the paths, schema and
  // fields are copied into the closure.
  state->heal_index = [index_dir = paths.index_dir, folders_file = paths.folders_file, schema, fields, &backend] {
    return heal_index(index_dir, folders_file, schema, fields, backend);
  };
  app.states().manage(std::move(state));
  return {};
}

}  // namespace tarnwick
