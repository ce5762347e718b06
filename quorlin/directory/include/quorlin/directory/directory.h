// Directory: the interface to one flat folder of index files. Every byte the
// engine reads or writes goes through one. MmapDirectory is the one
// implementation that touches the disk; the managed directory wraps it and is
// what the rest of the engine sees; RamDirectory and FaultyDirectory
// (quorlin/testing) serve the tests.
//
// Files are named by a plain file name inside the folder: no '/' separator,
// not "." or "..", not empty, no NUL byte (check_file_name). Every operation
// reports any other name as an error of its kind, carrying an I/O error of
// kind InvalidInput that names the path, and touches nothing.
//
// Owners hold a directory as std::unique_ptr<Directory>; box_clone gives
// another owner of the same folder (implementations share one record).
// Thread-safety: every operation may be called from any thread at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_handle.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/directory/lock.h"
#include "quorlin/directory/terminating_write.h"
#include "quorlin/directory/watch.h"
#include "quorlin/directory/write_handle.h"

namespace quorlin {

// A file cannot be deleted.
struct DeleteError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError };
  Kind kind;
  std::string path;
  std::optional<IoError> io_error;  // IoError

  static DeleteError file_does_not_exist(std::string path) {
    return {Kind::FileDoesNotExist, std::move(path), std::nullopt};
  }
  static DeleteError io(IoError error, std::string filepath) {
    return {Kind::IoError, std::move(filepath), std::move(error)};
  }
  // `FileDoesNotExist("a.idx")` or `IoError { io_error: ..., filepath: "a.idx" }`.
  std::string debug() const;
};

inline std::ostream& operator<<(std::ostream& os, const DeleteError& e) { return os << e.debug(); }

// An atomic write that failed: its I/O error, and whether the target holds
// the new content all the same. That is so when only the sync of the folder
// after the replacement failed: a caller that keeps records of what the file
// names must then keep the new ones, whose durability alone is unknown. An
// IoError converts to one that replaced nothing.
class AtomicWriteError : public IoError {
 public:
  AtomicWriteError(IoError error) : IoError(std::move(error)) {}  // NOLINT: implicit by design
  static AtomicWriteError after_replacement(IoError error) {
    AtomicWriteError failed(std::move(error));
    failed.replaced_ = true;
    return failed;
  }
  bool replaced() const { return replaced_; }

 private:
  bool replaced_ = false;
};
using AtomicWriteResult = std::expected<void, AtomicWriteError>;

template <class T>
using OpenReadResult = std::expected<T, OpenReadError>;
template <class T>
using OpenWriteResult = std::expected<T, OpenWriteError>;
using DeleteResult = std::expected<void, DeleteError>;
using AcquireLockResult = std::expected<DirectoryLock, LockError>;

// Success when `name` is a plain file name inside the folder (see above);
// otherwise an I/O error of kind InvalidInput whose text names it.
[[nodiscard]] IoResult<void> check_file_name(std::string_view name);

class Directory {
 public:
  virtual ~Directory() = default;
  Directory& operator=(const Directory&) = delete;

  // 1. Another owner of the same folder, sharing this directory's record.
  [[nodiscard]] virtual std::unique_ptr<Directory> box_clone() const = 0;

  // 2. The debug text, e.g. `MmapDirectory("/data/quorlin-index")`.
  virtual std::string debug() const = 0;

  // 3. The whole file as a shared, immutable handle; the handle keeps the
  // bytes alive after the directory and the file are gone.
  // Errors: FileDoesNotExist; IoError (unreadable file, invalid name).
  [[nodiscard]] virtual OpenReadResult<std::shared_ptr<const FileHandle>> get_file_handle(
      std::string_view path) const = 0;

  // 4. A FileSlice over the whole file. The default is get_file_handle, then
  // the slice 0..len. Errors: those of get_file_handle.
  [[nodiscard]] virtual OpenReadResult<FileSlice> open_read(std::string_view path) const;

  // 5. Removes the file. Readers that hold its bytes keep them.
  // Errors: FileDoesNotExist; IoError.
  [[nodiscard]] virtual DeleteResult delete_file(std::string_view path) const = 0;

  // 6. Whether the name exists in the folder (a folder of that name counts).
  // Errors: IoError when existence cannot be told.
  [[nodiscard]] virtual OpenReadResult<bool> exists(std::string_view path) const = 0;

  // 7. Creates the file, which must not exist yet; it exists (empty) from now
  // on and is complete and durable only after the handle's terminate.
  // Errors: FileAlreadyExists (the file is left untouched); IoError.
  [[nodiscard]] virtual OpenWriteResult<WriteHandle> open_write(std::string_view path) const = 0;

  // 8. The whole file read into memory (for small files such as "meta.json").
  // Errors: FileDoesNotExist; IoError.
  [[nodiscard]] virtual OpenReadResult<std::vector<uint8_t>> atomic_read(std::string_view path) const = 0;

  // 9. Replaces the whole file with `bytes` so that a reader, or the folder
  // after a crash, shows either the old content or the new one, never a
  // mixture or an empty file. Creates the file when it is missing.
  // Errors: the I/O error of the failed step. The target is unchanged when
  // the replacement itself did not happen; when only the final sync of the
  // folder failed, the target has the new content but its durability is
  // unknown, and the error says replaced().
  [[nodiscard]] virtual AtomicWriteResult atomic_write(std::string_view path, std::span<const uint8_t> bytes) const = 0;

  // 10. Makes the folder's entries (files created, replaced or deleted)
  // durable. Errors: the I/O error.
  [[nodiscard]] virtual IoResult<void> sync_directory() const = 0;

  // 11. Takes the lock file `lock` (see lock.h); the lock is held while the
  // returned guard lives. A blocking lock waits until it is free.
  // Errors: LockBusy (a non-blocking lock held elsewhere); IoError.
  [[nodiscard]] virtual AcquireLockResult acquire_lock(const Lock& lock) const = 0;

  // 12. Subscribes `callback` to changes of "meta.json"; the subscription
  // lasts as long as the returned handle. Never fails in this engine's
  // directories.
  [[nodiscard]] virtual Result<WatchHandle> watch(WatchCallback callback) const = 0;

  // 13. The files of the folder named like the temporary files of this
  // directory's atomic writes (only such names, never another file): left
  // by a write killed before its rename, or belonging to a write running
  // now. The default lists none: the directory's atomic writes leave
  // nothing behind. Errors: IoError when the folder cannot be listed.
  [[nodiscard]] virtual IoResult<std::vector<std::string>> temp_files() const;

 protected:
  Directory() = default;
  // Implementations that are shared references may be copied; never through
  // the base.
  Directory(const Directory&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Directory& directory) { return os << directory.debug(); }

}  // namespace quorlin
