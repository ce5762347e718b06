// ManagedDirectory: the Directory the engine works through. It wraps the
// directory of an index folder (an MmapDirectory; a RamDirectory in tests),
// keeps the list of every file the engine created there in ".managed.json",
// and deletes the files that no living segment needs any more (garbage
// collection, run by the segment updater after every commit).
//
// It also decorates the file traffic: open_write appends the Footer at
// terminate, open_read and get_file_handle check and strip it. Whole-file
// reads and writes (atomic_read, atomic_write: "meta.json") carry no footer.
//
// Invariants (tests cite them):
//  M1. A managed file is listed in ".managed.json" before it is created;
//      a failed listing fails the operation before any file exists.
//  M2. A name beginning with "." is never managed: lock files, temporary
//      files of atomic writes and ".managed.json" itself.
//  M3. ".managed.json" is replaced atomically and every rewrite runs under
//      the list's write lock, so the file always lists every registered
//      name that a successful rewrite has seen.
//  M4. Garbage collection deletes only listed names that the living set
//      does not hold, and every listed name is a plain file name inside the
//      folder: the list reader refuses any other name as corruption, so a
//      damaged list deletes nothing.
//  M5. A name leaves the list only once its file was deleted or found
//      missing; delete_file alone never unlists it.
//  M6. No file registered after the living set was taken is chosen: the
//      list's read lock is held from before ".quorlin-meta.lock" until the
//      choice is made, and registration needs the write lock.
//  M7. Opening deletes the temporary files that killed atomic writes left
//      in the folder, and only while it holds the index writer lock: a
//      living writer (this process or another) may be between creating
//      such a file and renaming it, and then nothing is deleted.
//  M8. A writer of another process may have listed files since this list
//      was read: a new writer merges the list on disk into this one before
//      it writes anything (merge_listed_on_disk), so no rewrite drops a name
//      another process listed.
//
// Lock order: the list lock (MetaInformation), then ".quorlin-meta.lock",
// then whatever the living-files provider takes (the index's inventory of
// segment metas).
//
// Copies and box_clone share one list. Thread-safety: every operation may be
// called from any thread at once; garbage_collect is run by one thread at a
// time (the segment updater).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"
#include "quorlin/directory/directory.h"

namespace quorlin {

// The list of managed files, relative to the index folder. Never managed.
inline constexpr std::string_view MANAGED_FILEPATH = ".managed.json";

// Whether `path` belongs on the list: every name but those whose text is
// valid UTF-8 and begins with ".".
[[nodiscard]] bool is_managed(std::string_view path);

// The names of the managed files, shared by every clone of one directory.
struct MetaInformation {
  std::set<std::string> managed_paths;

  // `MetaInformation { managed_paths: {"a", "b"} }`.
  std::string debug() const;
};

// What one garbage collection did.
struct GarbageCollectionResult {
  // Files deleted, or found missing; no longer listed.
  std::vector<std::string> deleted;
  // Files the platform refused to delete; still listed, tried again by the
  // next collection.
  std::vector<std::string> failed;

  friend bool operator==(const GarbageCollectionResult&, const GarbageCollectionResult&) = default;
};

// Called once, under the collection's locks: the names of every file still
// needed.
using LivingFilesProvider = std::move_only_function<std::set<std::string>()>;

class ManagedDirectory final : public Directory {
 public:
  // Wraps `directory` (not null) and reads its ".managed.json"; a missing
  // list is an empty one, and nothing is written now. Deletes the leftover
  // temporary files of killed atomic writes (M7).
  // Errors: DataCorrupted (path ".managed.json", comment "Managed file cannot
  // be deserialized: " + the JSON error's debug form + ". ") when the list
  // does not parse or names anything but a plain file name inside the
  // folder; OpenReadError when it cannot be read; Incompatible when the
  // wrapped directory reports an incompatible index; Io when the folder
  // cannot be listed.
  [[nodiscard]] static Result<ManagedDirectory> open(std::unique_ptr<Directory> directory);

  // Another owner: a box_clone of the wrapped directory, the same list.
  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  // Another owner of this list over `inner` (not null), which must reach
  // the same folder: a decorator of a clone of inner().
  ManagedDirectory with_inner(std::unique_ptr<Directory> inner) const;

  // Lists `path` in ".managed.json" (rewriting it) unless it is not managed
  // or already listed; syncs the folder after the first name is listed.
  // Runs before the file exists. Errors: an invalid name (check_file_name)
  // or a name that is not valid UTF-8 (InvalidData "path contains invalid
  // UTF-8 characters"), both refused before listing; the I/O error of the
  // rewrite or of the folder sync, after which the name stays listed in
  // memory and the next successful rewrite writes it.
  [[nodiscard]] IoResult<void> register_managed_file(std::string_view path) const;

  // Adds the names ".managed.json" lists now to this list (M8). Called by a
  // new index writer once it holds the writer lock, so that no other
  // process changes the file meanwhile. A list that cannot be read or
  // parsed adds nothing: the next rewrite replaces it with this one.
  void merge_listed_on_disk() const;

  // Deletes every listed file that `get_living_files` does not name, then
  // rewrites the list without the files deleted (or found missing). A file
  // that cannot be deleted goes on the failed list and stays listed.
  // Takes the list's read lock, then ".quorlin-meta.lock" (waiting while a
  // reader holds it), calls the provider and chooses; deletes with no lock
  // held; takes the write lock to record the deletions. Nothing is rewritten
  // when nothing was deleted.
  // Errors: LockFailed (the meta lock; nothing deleted); Io (the folder sync
  // or the rewrite after deleting: the files are gone, the list on disk
  // still names them until the next rewrite).
  [[nodiscard]] Result<GarbageCollectionResult> garbage_collect(LivingFilesProvider get_living_files) const;

  // The listed names, in byte order.
  std::vector<std::string> list_managed_files() const;
  // The wrapped directory; lives as long as this object.
  const Directory& inner() const { return *directory_; }

  std::unique_ptr<Directory> box_clone() const override;
  // `ManagedDirectory { directory: <wrapped>, meta_informations: MetaInformation { managed_paths: {...} } }`.
  std::string debug() const override;
  // The body of the file, footer checked and stripped. Errors: those of the
  // wrapped directory; IoError {footer error, path}; IncompatibleIndex.
  [[nodiscard]] OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const override;
  [[nodiscard]] OpenReadResult<FileSlice> open_read(std::string_view path) const override;
  // Forwarded; the name stays listed until a collection finds it gone.
  [[nodiscard]] DeleteResult delete_file(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<bool> exists(std::string_view path) const override;
  // Lists the name, then creates the file; the handle appends the Footer at
  // terminate. Errors: IoError {registration error, path} (nothing created);
  // those of the wrapped directory (FileAlreadyExists...).
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  // Lists the name (error returned unchanged), then replaces the file.
  [[nodiscard]] AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const override;
  [[nodiscard]] IoResult<void> sync_directory() const override;
  [[nodiscard]] AcquireLockResult acquire_lock(const Lock& lock) const override;
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback) const override;
  // Forwarded.
  [[nodiscard]] IoResult<std::vector<std::string>> temp_files() const override;

 private:
  // The list in memory, shared by every clone, behind the list lock.
  struct ListState {
    MetaInformation meta;
    // Names were added since the last successful rewrite of the list.
    bool unsaved = false;
  };
  using SharedList = std::shared_ptr<RwLock<ListState>>;
  ManagedDirectory(std::unique_ptr<Directory> directory, SharedList list);

  std::unique_ptr<Directory> directory_;  // never null
  SharedList meta_informations_;          // never null; the list lock
};

// Writes `meta` as ".managed.json" through `directory`'s atomic_write (so the
// list itself is never listed). Error: InvalidData "path contains invalid
// UTF-8 characters" for a name that is not valid UTF-8 (nothing written);
// the I/O error of the write.
[[nodiscard]] IoResult<void> save_managed_paths(const Directory& directory, const MetaInformation& meta);

// The collection the segment updater runs after every commit and merge:
// garbage_collect keeping "meta.json" and every file that
// `list_segment_files` names. That callable is run under the collection's
// locks and returns the files of every living segment meta (their
// list_files), taking the inventory's own lock only while it lists them.
[[nodiscard]] Result<GarbageCollectionResult> collect_unused_files(
    const ManagedDirectory& directory, std::move_only_function<std::vector<std::string>()> list_segment_files);

}  // namespace quorlin
