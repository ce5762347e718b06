// MmapDirectory: the Directory over a folder on the disk.
//
// Files up to 32 KiB are read whole into a buffer; files up to 1 MiB are
// kept open and read where used (their last 4 KiB at once); larger files are
// mapped read-only. Dropping a buffer or a descriptor is far cheaper than
// dropping a map, and a search opens and drops every file of every segment.
// A file is opened once while any reader holds it: the cache keeps weak
// references, keyed by full path, so every reader of a live file shares it,
// and it goes (free, close or munmap) with the last handle over it, even
// after the directory itself is gone. Empty files are never mapped. A hit is
// checked against the file's identity, so a file deleted and created again
// under the same name is read afresh while readers keep the old bytes.
// Descriptors held open are limited to half the process's limit; past it,
// files of the middle size are read whole. Files are opened for reading
// relative to the folder as it was when the directory was opened (a
// descriptor of it is held), so reads follow the folder if it is moved.
// Files are created new (never overwritten) and made durable by their
// writer's terminate; whole-file replacement goes through atomic_write.
// The directory starts the "meta.json" watcher on the first watch.
//
// Durability invariants (tests cite them):
//  D1. atomic_write writes a temporary file (".tmp" and 6 random characters)
//      in the folder, forces it to the disk, renames it over the target and
//      forces the folder to the disk: after a crash the target holds its old
//      content or its new content in full, never a mixture or nothing.
//  D2. An atomic_write that fails before its rename leaves the target as it
//      was and removes its temporary file; one whose folder sync fails after
//      the rename says so (AtomicWriteError::replaced).
//  D3. open_write never truncates or replaces an existing file.
//  D4. sync_directory forces the folder's entries to the disk.
//  Lock files: see lock.h (L1 to L5).
//
// Every clone (box_clone, copies) shares one record: root, cache, watcher.
// Dropping the last clone stops the watcher thread at its next pass.
// Thread-safety: every operation may be called from any thread at once;
// get_file_handle serialises on the cache's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorlin/directory/directory.h"

namespace quorlin {

// Whether `name` has the form of an atomic write's temporary file (D1):
// ".tmp" and 6 ASCII letters or digits.
[[nodiscard]] bool is_atomic_write_temp_name(std::string_view name);

class MmapDirectory final : public Directory {
 public:
  // Opens the folder at `path` (its canonical absolute path becomes the
  // root). Writes nothing and starts no thread.
  // Errors: DoesNotExist (no such path), NotADirectory (not a folder), IoError
  // (the path cannot be resolved); each carries `path` as given.
  [[nodiscard]] static std::expected<std::unique_ptr<MmapDirectory>, OpenDirectoryError> open(
      std::string_view path);

  // Another owner of the same record.
  MmapDirectory(const MmapDirectory&) = default;

  // The canonical absolute path of the folder.
  const std::string& root() const;

  std::unique_ptr<Directory> box_clone() const override;
  // "MmapDirectory(" + the quoted root + ")".
  std::string debug() const override;
  // Errors carry the full path (root/path), but an invalid name or an
  // unusable cache lock carry `path`.
  [[nodiscard]] OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const override;
  [[nodiscard]] DeleteResult delete_file(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<bool> exists(std::string_view path) const override;
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  [[nodiscard]] AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const override;
  [[nodiscard]] IoResult<void> sync_directory() const override;
  [[nodiscard]] AcquireLockResult acquire_lock(const Lock& lock) const override;
  // Subscribes to the watcher of root/"meta.json"; the first call starts its
  // thread. Always succeeds.
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback) const override;
  // The regular files of the folder named as D1's temporary files.
  [[nodiscard]] IoResult<std::vector<std::string>> temp_files() const override;

  // Paths in the cache whose map, buffer or open file is still alive.
  size_t live_maps_for_test() const;
  // Entries in the mapping cache, dead ones included.
  size_t cache_entries_for_test() const;
  // Sets how many files all directories may hold open; returns the old budget.
  static uint64_t set_held_files_budget_for_test(uint64_t budget);
  // 0 not started, 1 running, 2 stopped.
  int watcher_state_for_test() const;

  // The folder's shared state; defined with the operations, so only open
  // makes one.
  struct Record;
  explicit MmapDirectory(std::shared_ptr<Record> record) : record_(std::move(record)) {}

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace quorlin
