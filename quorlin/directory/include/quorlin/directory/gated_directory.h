// GatedDirectory: forwards to another directory until its gate is closed;
// from then on it creates, replaces and deletes nothing.
//
// An index writer works through one and closes it before it releases the
// folder's writer lock: work the writer leaves running (a merge goes on after
// the writer is dropped) must not touch a file, ".managed.json" above all,
// that the next writer of this process or another now owns. Files already
// open for writing are the work's own and stay writable.
//
// Clones share the gate. Thread-safety: every operation may be called from
// any thread at once.
#pragma once

#include <memory>
#include <string>

#include "quorlin/common/mutex.h"
#include "quorlin/directory/directory.h"

namespace quorlin {

class GatedDirectory final : public Directory {
 public:
  // `inner` must not be null.
  explicit GatedDirectory(std::unique_ptr<Directory> inner);
  GatedDirectory(const GatedDirectory&) = default;

  // For every clone: waits until the changes under way are done, then
  // refuses every later one with an I/O error "the index writer was
  // dropped" (kind Other). Idempotent.
  void close() const;

  std::unique_ptr<Directory> box_clone() const override;
  // The wrapped directory's: the folder is the same.
  std::string debug() const override;
  [[nodiscard]] OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const override;
  [[nodiscard]] OpenReadResult<FileSlice> open_read(std::string_view path) const override;
  [[nodiscard]] DeleteResult delete_file(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<bool> exists(std::string_view path) const override;
  [[nodiscard]] OpenWriteResult<WriteHandle> open_write(std::string_view path) const override;
  [[nodiscard]] OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  [[nodiscard]] AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const override;
  [[nodiscard]] IoResult<void> sync_directory() const override;
  [[nodiscard]] AcquireLockResult acquire_lock(const Lock& lock) const override;
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback) const override;
  [[nodiscard]] IoResult<std::vector<std::string>> temp_files() const override;

 private:
  std::shared_ptr<const Directory> inner_;  // never null
  std::shared_ptr<RwLock<bool>> closed_;    // read-held by every change under way
};

}  // namespace quorlin
