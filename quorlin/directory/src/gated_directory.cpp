/*
 * Forwards every Directory call to the wrapped directory, except that once close() sets the flag,
 * delete_file, open_write and atomic_write fail with an Other error instead of reaching it. Reads,
 * locks, watches, sync_directory and temp_files pass through even after close.
 */
#include "quorlin/directory/gated_directory.h"

#include "quorlin/common/panic.h"

namespace quorlin {

namespace {
IoError dropped_error() { return IoError(IoErrorKind::Other, "the index writer was dropped"); }
}  // namespace

GatedDirectory::GatedDirectory(std::unique_ptr<Directory> inner)
    : inner_(std::move(inner)), closed_(std::make_shared<RwLock<bool>>(false)) {
  QUORLIN_ASSERT_MSG(inner_ != nullptr, "a gated directory needs a directory");
}

// The write lock waits for every change holding the read lock, so once this returns no gated
// change is running or can start; nothing resets the flag.
void GatedDirectory::close() const { *closed_->write_ignoring_poison() = true; }

std::unique_ptr<Directory> GatedDirectory::box_clone() const { return std::make_unique<GatedDirectory>(*this); }
std::string GatedDirectory::debug() const { return inner_->debug(); }

OpenReadResult<std::shared_ptr<const FileHandle>> GatedDirectory::get_file_handle(std::string_view path) const {
  return inner_->get_file_handle(path);
}
OpenReadResult<FileSlice> GatedDirectory::open_read(std::string_view path) const { return inner_->open_read(path); }
OpenReadResult<bool> GatedDirectory::exists(std::string_view path) const { return inner_->exists(path); }
OpenReadResult<std::vector<uint8_t>> GatedDirectory::atomic_read(std::string_view path) const {
  return inner_->atomic_read(path);
}

// The read lock is held through each change, so that close() returns only
// once none is under way.
DeleteResult GatedDirectory::delete_file(std::string_view path) const {
  const auto closed = closed_->read_ignoring_poison();
  if (*closed) return std::unexpected(DeleteError::io(dropped_error(), std::string(path)));
  return inner_->delete_file(path);
}
// Only opening is gated: a handle returned before close keeps writing to the inner directory
// afterwards.
OpenWriteResult<WriteHandle> GatedDirectory::open_write(std::string_view path) const {
  const auto closed = closed_->read_ignoring_poison();
  if (*closed) return std::unexpected(OpenWriteError::io(dropped_error(), std::string(path)));
  return inner_->open_write(path);
}
AtomicWriteResult GatedDirectory::atomic_write(std::string_view path, std::span<const uint8_t> bytes) const {
  const auto closed = closed_->read_ignoring_poison();
  if (*closed) return std::unexpected(dropped_error());
  return inner_->atomic_write(path, bytes);
}

IoResult<void> GatedDirectory::sync_directory() const { return inner_->sync_directory(); }
AcquireLockResult GatedDirectory::acquire_lock(const Lock& lock) const { return inner_->acquire_lock(lock); }
Result<WatchHandle> GatedDirectory::watch(WatchCallback callback) const { return inner_->watch(std::move(callback)); }
IoResult<std::vector<std::string>> GatedDirectory::temp_files() const { return inner_->temp_files(); }

}  // namespace quorlin
