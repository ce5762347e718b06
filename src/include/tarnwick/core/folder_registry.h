// The folder registry: the folders the user added, in memory in AppState and
// on disk in "indexed-folders.json" (with the migration of the older
// single-folder file "indexed-root.txt").
//
// Durability invariants (the registry is the user's only data besides the
// index; a registry left empty would make the next run drop every folder's
// documents):
//   1. The file is never truncated in place: a new text goes to a temporary
//      file in the same folder, is flushed to disk, then renamed over the
//      registry, and the folder is flushed; a crash leaves the old or the
//      new list, whole.
//   2. A failed write leaves the registry file as it was and removes the
//      temporary file.
//   3. The in-memory list is replaced only after the file was written; it is
//      this process's last good list, which stands in for a file found
//      damaged while the program runs.
//   4. The file is shared by every process on the data folder. Every change
//      is one read-change-save of the file's current content under the
//      registry's lock file ("indexed-folders.json.lock", which other
//      processes and this one's other threads take too), applying only that
//      change, so concurrent changes of any process compose; reads take the
//      file as it is, without the lock file, and never wait for another
//      process.
//   5. A registry entry that exists but cannot be read as a list (a damaged
//      text, a link, a FIFO, a folder) is kept beside it as
//      "indexed-folders.json.damaged" (".damaged.1", ... when that name is
//      taken) before anything replaces it.
//   6. A command's change that its run may have to take back is made with
//      the list as taken back written beside the registry first, so that
//      taking it back is a rename, which a full disk does not refuse.
//   7. Temporary files are named ".indexed-folders.json.<pid>.<n>.tmp" and
//      made only under the registry's lock file. A name already taken (left
//      by a killed process whose pid this one got, as in a sandbox where
//      every run is pid 1 or 2) is passed over for the next n, never an
//      error; the start removes such files (remove_killed_save_files).
//
// Lock order: the registry's lock file, then the folders lock, which is held
// only to copy the list out or swap a new one in, never while waiting. The
// lock file is taken without waiting while work_lock or the engine lock is
// held, and waited for with neither held (a search must not wait behind
// another process), at most with the index's writer lock; only a rebuild
// of a damaged index (AppState's heal_index) waits for it holding both.
// Never the other way round. Functions are thread-safe.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/directory/lock.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_change.h"

namespace tarnwick {

// The written form: "[]" for no folders, else one entry per line indented by
// two spaces, no final line feed.
std::string format_folder_list(const std::vector<std::string>& folders);

// The list held by a registry text, or none when the text is not exactly one
// JSON array of strings (surrounding JSON white space allowed).
std::optional<std::vector<std::string>> parse_folder_list(std::string_view text);

// What the registry file holds now.
struct RegistryFile {
  enum class State {
    Missing,     // no file: the empty list
    List,        // `folders`
    Damaged,     // not a list, not a regular file, or too large: `bytes` holds what could be read of it
    Unreadable,  // an error of the system: `bytes` holds its text
  };
  State state = State::Missing;
  std::vector<std::string> folders;
  std::string bytes;
};

// Reads the registry at `path` without following a link, without waiting on
// a FIFO and at most 8 MiB of it.
RegistryFile read_registry_file(const std::string& path);

// The JSON strings that `bytes` (a damaged registry) still holds whole and
// that name existing folders by an absolute path, in order, each once.
std::vector<std::string> salvage_folder_texts(std::string_view bytes);

// Takes the registry's lock file beside `registry_path`, waiting while
// another holder, in this process or another, has it. Error: the system's
// text.
std::expected<quorlin::DirectoryLock, std::string> lock_folder_registry(const std::string& registry_path);

// Removes the temporary files that saves of the registry at `registry_path`
// left when their process was killed: ".<file name>.<pid>.<n>.tmp" beside
// it, of a pid that no longer runs (one that another process runs again
// keeps its file until a later call), or of this process's own pid with an
// n that this process has not handed out yet (a killed process's, whose pid
// this one got). Names of any other form stay, and so does what cannot be
// removed now. To be called under the registry's lock, which every save
// holds.
void remove_killed_save_files(const std::string& registry_path);

// The same without waiting: none when another holder has it.
std::expected<std::optional<quorlin::DirectoryLock>, std::string> try_lock_folder_registry(
    const std::string& registry_path);

// Waits, holding nothing, until the registry's lock file beside
// `registry_path` is free, looking every 20 ms, and gives up once `stop`
// says so. Result: true once it was free (it is not held on return), false
// when stopped. Error: the lock file cannot be opened or locked.
std::expected<bool, std::string> wait_until_folder_registry_free(const std::string& registry_path,
                                                                 const std::function<bool()>& stop);

// Writes the list to `path` (parents created), atomically. Error: the
// operating-system error's text.
std::expected<void, std::string> write_folder_file(const std::string& path, const std::vector<std::string>& folders);

// The folder texts the index holds (the distinct root terms of its live
// documents), asked for only when the registry file is damaged. Error: any
// text.
using IndexedRoots = std::function<std::expected<std::vector<std::string>, std::string>()>;

// The start-up load, made under the registry's lock: the registry file,
// else the legacy file; when the legacy file exists the list is written back
// and the legacy file deleted. A damaged registry is kept beside it
// (invariant 5); with no legacy file, the list is rebuilt from the folders
// the damaged file still names (salvage_folder_texts) and `indexed_roots`,
// and saved, with one line on standard error; a failure of that save is
// reported on the same line and the rebuilt list is still used.
// Errors: an error of the system reading the registry (taken as empty, the
// list would make the next run delete every document), the text of a failed
// migration write or of a damaged registry that cannot be kept.
std::expected<std::vector<std::string>, std::string> load_folder_list(const std::string& registry_path,
                                                                      const std::string& legacy_path,
                                                                      const IndexedRoots& indexed_roots);

// Under the registry's lock file, waiting for it: reads the file's current
// list (the in-memory one when the file is damaged, which is kept first),
// lets `change` edit it, writes the file, then replaces the in-memory list. Result: the saved list. Errors: the poisoned-lock text,
// the lock's or the read's error of the system, the write failure's text
// (file and memory list unchanged).
std::expected<std::vector<std::string>, std::string> update_folders(
    AppState& state, const std::function<void(std::vector<std::string>&)>& change);

// A command's change of the list, made by apply_folder_change, and what
// taking it back needs: the list it saved, and a file beside the registry
// (named as a temporary file of the registry) that holds the list as it
// would be taken back. Move-only; removes that file when it goes.
class AppliedFolderChange {
 public:
  AppliedFolderChange(AppliedFolderChange&& other) noexcept;
  AppliedFolderChange& operator=(AppliedFolderChange&&) = delete;
  ~AppliedFolderChange();

  // The list saved with the change.
  const std::vector<std::string>& saved() const { return saved_; }

 private:
  AppliedFolderChange() = default;
  friend std::expected<AppliedFolderChange, std::string> apply_folder_change(AppState&, const FolderChange&,
                                                                             const quorlin::DirectoryLock&);
  friend std::expected<void, std::string> take_back_folder_change(AppState&, AppliedFolderChange, const FolderChange&,
                                                                  const quorlin::DirectoryLock&);

  std::vector<std::string> saved_;
  std::vector<std::string> taken_back_;
  std::string put_back_file_;  // empty once renamed
};

// Precondition of the two below: the caller holds the registry's lock file
// (`registry_lock`, from lock_folder_registry or try_lock_folder_registry).
//
// Applies `change.apply` to the file's current list (as update_folders
// does) and saves it, after writing the put-back file (invariant 6).
// Errors: as update_folders; nothing is changed.
std::expected<AppliedFolderChange, std::string> apply_folder_change(AppState& state, const FolderChange& change,
                                                                    const quorlin::DirectoryLock& registry_lock);
// Takes back an applied change: when the registry still holds the list the
// change saved, the put-back file is renamed over it, which takes no new
// disk space; otherwise (another process saved the list since)
// `change.undo` is applied to the list as it is now and saved. Errors: the
// text of the failed read or write; the list stays as it is.
std::expected<void, std::string> take_back_folder_change(AppState& state, AppliedFolderChange applied,
                                                         const FolderChange& change,
                                                         const quorlin::DirectoryLock& registry_lock);

// Replaces the list whole (update_folders with a replacing change).
std::expected<void, std::string> save_folders(AppState& state, std::vector<std::string> folders);
// The list the registry file holds now (the empty list when there is none;
// this process's last good list when it is damaged); waits for no change of
// any process. Errors: the poisoned-lock text, an error of the system
// reading the file.
std::expected<std::vector<std::string>, std::string> read_folders(AppState& state);

// `text` without the Unicode White_Space characters at both ends; none when
// `text` is not valid UTF-8.
std::optional<std::string> trim_unicode_white_space(std::string_view text);

// The same as a view into `text`, for texts too large to copy.
std::optional<std::string_view> unicode_white_space_trimmed(std::string_view text);

}  // namespace tarnwick
