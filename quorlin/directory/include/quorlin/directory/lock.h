// Lock files of an index folder: `Lock` describes one, `DirectoryLock` is the
// guard of a held one.
//
// Invariants (tests cite them):
//  L1. A lock is exclusive across threads and processes: while a guard of a
//      lock file lives, no other acquire_lock of that file succeeds, in this
//      process or any other.
//  L2. A non-blocking lock never waits: held elsewhere, it fails at once with
//      LockBusy. A blocking lock waits until it is free.
//  L3. Dropping the guard releases the lock; nothing else does.
//  L4. The lock file is created by the first acquire_lock of its name, never
//      written (it stays empty) and never deleted.
//  L5. Lock-file names begin with ".", so no file listing of the index ever
//      shows them and garbage collection never deletes them.
// Thread-safety: Lock is an immutable value; a guard may be moved to and
// dropped on any thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace quorlin {

struct Lock {
  // Name of the lock file inside the index folder.
  std::string filepath;
  // True: acquire_lock waits until the lock is free; false: it fails at once
  // when the lock is held.
  bool is_blocking = false;

  friend bool operator==(const Lock&, const Lock&) = default;
};

// The two locks are never destroyed: threads that outlive main (a watcher's
// reload in flight at exit) may still take them.
// Taken without waiting when an index writer is created, for the writer's
// whole life: one writer per index folder across all processes.
inline const Lock& INDEX_WRITER_LOCK = *new Lock{".quorlin-writer.lock", false};
// Taken with waiting by garbage collection while it chooses files, and by an
// index reader while it loads "meta.json" and opens the segment files.
inline const Lock& META_LOCK = *new Lock{".quorlin-meta.lock", true};

// The guard of a held lock. Each directory supplies its own holder (an open
// locked file, an entry in a table of held locks); destroying the holder
// releases the lock. Move-only.
class DirectoryLock {
 public:
  class Holder {
   public:
    virtual ~Holder() = default;
  };

  // `holder` must not be null.
  explicit DirectoryLock(std::unique_ptr<Holder> holder) : holder_(std::move(holder)) {}
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Releases the lock now (the moved-from or released guard holds nothing).
  void release() { holder_.reset(); }
  bool is_held() const { return holder_ != nullptr; }

 private:
  std::unique_ptr<Holder> holder_;
};

}  // namespace quorlin
