// AppState: the one application state, registered by setup and shared by
// every command, the indexing job and the search service.
//
// Thread-safe: mutable data sits behind its poisoning locks or in atomic
// counters. Lock order: work_lock, then engine. The folders lock and the
// needs_reindex lock are leaf locks: they may be taken while work_lock or
// the engine lock is held (the indexing job reads the folder list under
// work_lock), but no other lock is taken while either is held, and never
// both at once. The folders lock is held only to copy the list out or swap
// a new one in; a whole read-change-save of the registry is ordered by the
// registry's lock file instead (folder_registry.h), so that two changes at
// once cannot lose one another and no read waits for another process.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorlin/common/mutex.h"
#include "quorlin/schema/field.h"
#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/engine_backend.h"

namespace tarnwick {

// Cancellation counters: only incremented; a job or search keeps its own
// handle and compares with the value it noted.
using WorkGeneration = std::shared_ptr<std::atomic<uint64_t>>;
using SearchGeneration = std::shared_ptr<std::atomic<uint64_t>>;

// The field ids the indexing job and the search service write and read.
struct IndexFields {
  quorlin::Field file_name;
  quorlin::Field file_path;
  quorlin::Field body;
  quorlin::Field root;
  quorlin::Field has_quote;
  quorlin::Field file_stamp;
  friend bool operator==(const IndexFields&, const IndexFields&) = default;
};

struct AppState {
  AppState(std::string folders_file, IndexFields fields, std::shared_ptr<OpenedIndex> index,
           std::vector<std::string> folders, bool needs_reindex)
      : folders_file(std::move(folders_file)),
        fields(fields),
        engine(std::move(index)),
        folders(std::move(folders)),
        needs_reindex(needs_reindex) {}

  const std::string folders_file;  // "indexed-folders.json"
  const WorkGeneration work_generation = std::make_shared<std::atomic<uint64_t>>(0);
  const SearchGeneration search_generation = std::make_shared<std::atomic<uint64_t>>(0);
  quorlin::Mutex<std::monostate> work_lock;  // held for a whole job or search
  const IndexFields fields;
  quorlin::Mutex<std::shared_ptr<OpenedIndex>> engine;
  quorlin::Mutex<std::vector<std::string>> folders;  // registry order
  quorlin::Mutex<bool> needs_reindex;
  // Opens the index on disk afresh and checks its files against their
  // checksums; only when they are damaged does it delete the index and
  // create a new empty one, holding the index's writer lock (another
  // process's writer makes it fail with the busy-lock text and change
  // nothing). Result: the index to use from now on. Errors: the busy-lock
  // text, an error of the system that kept the files unchecked, a failed
  // re-creation. Called with work_lock and the engine lock held; set by
  // setup before AppState is shared, empty when the host gave none.
  std::function<std::expected<std::shared_ptr<OpenedIndex>, std::string>()> heal_index;
};

// The text of every poisoned AppState lock.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// Sends "work-started" with the payload true. Its callers ignore a failure.
std::expected<void, std::string> emit_work_started(AppHandle& app);

// The registered AppState. Precondition: setup has run (a Panic otherwise).
std::shared_ptr<AppState> app_state(AppHandle& app);

// Called, with the engine lock held, when reading `index` failed in a
// search, a run or a lookup: the failure may be damage or an error of the
// system, and only the files themselves can tell. Checks them (reading the
// whole index) and marks the index for a rebuild, with a line on standard
// error, when they are damaged, noting the listing found so; a sound check,
// or one that an error of the system stopped, marks nothing. Checks nothing
// when the index is marked.
void check_index_after_failure(AppState& state, OpenedIndex& index);

// Called, with the engine lock held, after a search or a lookup read its
// listing. When a rebuild or a run left it unfinished (a rebuild under way
// or cut short, a run cut short), marks the index for a re-index, so that
// the window runs one, and notes the listing. Result: for a rebuild, the
// failure text to answer instead of the part rebuilt so far; none
// otherwise: the index of a run cut short holds all but that run's part,
// and after a run that failed on an error of the system searches go on.
std::optional<std::string> note_unfinished_listing(AppState& state, OpenedIndex& index);

// Called, with the engine lock held, after a search read an unmarked
// listing: when the index is marked here and a commit has replaced the
// listing noted when it was (another process rebuilt or healed it), checks
// the files (reading the whole index) and clears the mark when they are
// sound. Each listing is checked once.
void clear_mark_once_healed(AppState& state, OpenedIndex& index);

// The failure text of a search or a lookup while the index is being
// rebuilt, here or in another process, or a rebuild was cut short.
inline constexpr std::string_view kIndexRebuildingText = "The index is being rebuilt. Re-index to finish it.";

// The failure text of a search or a run when setup could not open the index.
inline constexpr std::string_view kIndexNotOpenText =
    "The index could not be opened. Re-index to rebuild it from the folders.";

}  // namespace tarnwick
