// RamDirectory: a Directory held in memory, for tests.
//
// It behaves like the disk directory (the same errors for the same faults,
// create-new writes, exclusive lock files, atomic replacement) and keeps a
// model of durability, so that tests can cut the power:
//  - a file's content becomes durable when its writer terminates (the fsync
//    of a disk file) or when atomic_write replaces it;
//  - the folder's entries (files created, replaced, deleted) become durable
//    at sync_directory and at the end of atomic_write (which syncs the
//    folder);
//  - lose_unsynced_data() brings back exactly the durable state: entries
//    as of the last folder sync, each file with its last synced content.
// atomic_write of "meta.json" calls the watch subscribers back on another
// thread, without waiting for them.
//
// Copies (and box_clone) share one folder. Thread-safe: one lock guards the
// whole folder; readers get immutable snapshots that outlive the directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "quorlin/directory/directory.h"

namespace quorlin {

class RamDirectory final : public Directory {
 public:
  // A new, empty folder.
  RamDirectory();
  // Another owner of the same folder.
  RamDirectory(const RamDirectory&) = default;

  std::unique_ptr<Directory> box_clone() const override;
  // "RamDirectory".
  std::string debug() const override;
  // A snapshot of the file's content at the time of the call.
  [[nodiscard]] OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const override;
  [[nodiscard]] DeleteResult delete_file(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<bool> exists(std::string_view path) const override;
  // Bytes written reach the file as they leave the handle's buffer.
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  [[nodiscard]] AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const override;
  [[nodiscard]] IoResult<void> sync_directory() const override;
  // Creates the (empty) lock file like the disk directory; the lock itself
  // is an entry in a table of held locks, released with the guard.
  [[nodiscard]] AcquireLockResult acquire_lock(const Lock& lock) const override;
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback) const override;

  // Simulated power loss: the folder goes back to its durable state (see
  // above). Writers still open keep writing into files that are gone.
  void lose_unsynced_data() const;

  // A new folder holding a copy of every file, with what a power loss
  // would keep of each; no lock is held in it. Lets a test build an index
  // once and run many trials on copies of it.
  RamDirectory copy_for_test() const;
  // Names of the files, in byte order.
  std::vector<std::string> file_names() const;
  // Sum of the lengths of the files.
  size_t total_mem_usage() const;
  // Replaces a file's content in place (corruption tests); the new content
  // counts as durable. Creates the file when missing.
  void overwrite_for_test(std::string_view path, std::vector<uint8_t> bytes) const;

  struct Record;

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace quorlin
