/*
 * Keeps a whole folder in memory as a Directory for tests, and models what a power loss would
 * keep. Each name maps to a shared Inode. A folder holds two name maps: `live` is what callers
 * see, and `durable` is what the last folder sync recorded; each Inode holds its current bytes
 * beside its last terminated bytes. Writers append to `data`, terminate copies it into `synced`,
 * sync_directory and atomic_write copy `live` into `durable`, and lose_unsynced_data rolls both
 * back. Every copy of a RamDirectory shares one Record, so clones see the same files, locks and
 * watchers behind the one folder mutex.
 */
#include "quorlin/testing/ram_directory.h"

#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "quorlin/common/mutex.h"
#include "quorlin/directory/watch_event_router.h"

namespace quorlin {
namespace {

// One file's storage; folder entries point to it, so a rename moves it.
struct Inode {
  std::vector<uint8_t> data;
  std::vector<uint8_t> synced;  // what survives a power loss
  // Readers' view of `data`, rebuilt after each change.
  std::optional<SharedBytes> snapshot;

  // Builds the snapshot from `data` only when none is cached. Each change to `data` in this file
  // resets it, so the next reader gets one built from the new bytes.
  SharedBytes bytes() {
    if (!snapshot) snapshot = SharedBytes::from_vec(data);
    return *snapshot;
  }
};

using Entries = std::map<std::string, std::shared_ptr<Inode>, std::less<>>;

// Both maps hold shared pointers, so a name present in both points to one Inode. A delete from
// `live` leaves the file reachable through `durable` until the next folder sync.
struct Folder {
  Entries live;
  Entries durable;  // the entries as of the last folder sync
  // Names of lock files currently held: acquire_lock adds one and the holder's destructor removes
  // it.
  std::set<std::string, std::less<>> held_locks;
};

}  // namespace

struct RamDirectory::Record {
  // Guards the whole folder; a leaf lock (callbacks run elsewhere).
  Mutex<Folder> folder;
  // Signalled when a lock is released.
  Condvar lock_released;
  // Notified by atomic_write of `meta.json`, after the folder lock has been dropped.
  WatchEventRouter router;
};

namespace {

class RamFileWriter final : public TerminatingWrite {
 public:
  // Holds both the Record and the Inode, so writes keep landing in the same storage after the name
  // is deleted or the directory is dropped.
  RamFileWriter(std::shared_ptr<RamDirectory::Record> record, std::shared_ptr<Inode> inode)
      : record_(std::move(record)), inode_(std::move(inode)) {}

  // Appends under the folder lock because readers build snapshots from `data` under that lock. The
  // reset makes the next reader see the appended bytes.
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    auto folder = record_->folder.lock_ignoring_poison();
    inode_->data.insert(inode_->data.end(), bytes.begin(), bytes.end());
    inode_->snapshot.reset();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  // Only terminate makes the content survive lose_unsynced_data. A file that was flushed but not
  // terminated comes back empty after a power loss, even if the folder was synced.
  IoResult<void> terminate() override {
    auto folder = record_->folder.lock_ignoring_poison();
    inode_->synced = inode_->data;
    return {};
  }

 private:
  std::shared_ptr<RamDirectory::Record> record_;
  std::shared_ptr<Inode> inode_;
};

class RamLockHolder final : public DirectoryLock::Holder {
 public:
  RamLockHolder(std::shared_ptr<RamDirectory::Record> record, std::string name)
      : record_(std::move(record)), name_(std::move(name)) {}
  // The folder guard is a temporary, so the mutex is free before waiters are woken. notify_all is
  // used because waiters for different lock names share the one condvar.
  ~RamLockHolder() override {
    record_->folder.lock_ignoring_poison()->held_locks.erase(name_);
    record_->lock_released.notify_all();
  }

 private:
  std::shared_ptr<RamDirectory::Record> record_;
  std::string name_;
};

}  // namespace

RamDirectory::RamDirectory() : record_(std::make_shared<Record>()) {}

// The copy shares record_, so the clone sees the same folder, locks and subscribers.
std::unique_ptr<Directory> RamDirectory::box_clone() const { return std::make_unique<RamDirectory>(*this); }

std::string RamDirectory::debug() const { return "RamDirectory"; }

OpenReadResult<std::shared_ptr<const FileHandle>> RamDirectory::get_file_handle(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  auto folder = record_->folder.lock_ignoring_poison();
  auto entry = folder->live.find(path);
  if (entry == folder->live.end()) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
  // The handle is built from the Inode's snapshot and does not hold the name, so a later delete of
  // the name leaves it readable.
  return std::make_shared<const SharedBytes>(entry->second->bytes());
}

// Only `live` loses the name. `durable` still points to the Inode, so lose_unsynced_data brings
// the file back unless the folder was synced after the delete.
DeleteResult RamDirectory::delete_file(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(DeleteError::io(std::move(valid).error(), std::string(path)));
  }
  auto folder = record_->folder.lock_ignoring_poison();
  auto entry = folder->live.find(path);
  if (entry == folder->live.end()) return std::unexpected(DeleteError::file_does_not_exist(std::string(path)));
  folder->live.erase(entry);
  return {};
}

OpenReadResult<bool> RamDirectory::exists(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  return record_->folder.lock_ignoring_poison()->live.contains(path);
}

OpenWriteResult<WriteHandle> RamDirectory::open_write(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenWriteError::io(std::move(valid).error(), std::string(path)));
  }
  auto folder = record_->folder.lock_ignoring_poison();
  // try_emplace inserts a placeholder and reports in one lookup whether the name was taken, so an
  // existing file is never replaced. The new entry is only in `live` until a folder sync, so it
  // vanishes on power loss.
  auto [entry, created] = folder->live.try_emplace(std::string(path), nullptr);
  if (!created) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
  entry->second = std::make_shared<Inode>();
  return WriteHandle(std::make_unique<RamFileWriter>(record_, entry->second));
}

OpenReadResult<std::vector<uint8_t>> RamDirectory::atomic_read(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  auto folder = record_->folder.lock_ignoring_poison();
  auto entry = folder->live.find(path);
  if (entry == folder->live.end()) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
  // Returns a copy of `data`, which includes bytes written but not yet terminated.
  return entry->second->data;
}

AtomicWriteResult RamDirectory::atomic_write(std::string_view path, std::span<const uint8_t> bytes) const {
  QUORLIN_TRY(check_file_name(path));
  {
    auto folder = record_->folder.lock_ignoring_poison();
    // A new file, synced, moved over the target, then the folder synced: in
    // memory all four steps are one.
    auto inode = std::make_shared<Inode>();
    inode->data.assign(bytes.begin(), bytes.end());
    inode->synced = inode->data;
    folder->live.insert_or_assign(std::string(path), std::move(inode));
    // Copying all of `live` also makes every other pending name change durable, just as
    // sync_directory does.
    folder->durable = folder->live;
  }
  // The broadcast runs after the folder lock is released, and only for the exact name `meta.json`;
  // other names notify nobody.
  if (path == "meta.json") {
    // Like the disk watcher, nobody waits for the subscribers.
    FutureResult<void> unobserved = record_->router.broadcast();
  }
  return {};
}

IoResult<void> RamDirectory::sync_directory() const {
  auto folder = record_->folder.lock_ignoring_poison();
  folder->durable = folder->live;
  return {};
}

AcquireLockResult RamDirectory::acquire_lock(const Lock& lock) const {
  if (auto valid = check_file_name(lock.filepath); !valid) {
    return std::unexpected(LockError::io(std::move(valid).error()));
  }
  auto folder = record_->folder.lock_ignoring_poison();
  // A missing lock file is created empty, and only in `live`, so exists and atomic_read then see
  // it.
  if (!folder->live.contains(lock.filepath)) folder->live.emplace(lock.filepath, std::make_shared<Inode>());
  // A blocking request waits on lock_released until no holder has this name. A non-blocking one
  // fails at once with lock_busy when the name is held.
  if (lock.is_blocking) {
    record_->lock_released.wait(folder, [&](const Folder& f) { return !f.held_locks.contains(lock.filepath); });
  } else if (folder->held_locks.contains(lock.filepath)) {
    return std::unexpected(LockError::lock_busy());
  }
  folder->held_locks.insert(lock.filepath);
  return DirectoryLock(std::make_unique<RamLockHolder>(record_, lock.filepath));
}

Result<WatchHandle> RamDirectory::watch(WatchCallback callback) const {
  return record_->router.subscribe(std::move(callback));
}

// Rolls back to the last folder sync: names created since then vanish, names deleted since then
// return, and each remaining file drops to its last terminated bytes. Example: a terminated "data"
// in a folder never synced leaves no file, and a synced folder with an unterminated writer leaves
// an empty file.
void RamDirectory::lose_unsynced_data() const {
  auto folder = record_->folder.lock_ignoring_poison();
  folder->live = folder->durable;
  for (auto& [name, inode] : folder->live) {
    inode->data = inode->synced;
    inode->snapshot.reset();
  }
}

// Builds a separate directory with its own Record, so held locks, subscribers and later writes are
// not shared with this one. The copy is new and reachable nowhere else, so locking both folders
// here cannot meet another thread holding the second.
RamDirectory RamDirectory::copy_for_test() const {
  RamDirectory copy;
  auto from = record_->folder.lock_ignoring_poison();
  auto to = copy.record_->folder.lock_ignoring_poison();
  // One new inode per old one, so that an entry both live and durable stays
  // one file in the copy.
  std::map<const Inode*, std::shared_ptr<Inode>> copies;
  // Memoised by the old Inode's address. The snapshot starts empty and is rebuilt on the first
  // read.
  const auto copy_of = [&copies](const std::shared_ptr<Inode>& inode) {
    auto& slot = copies[inode.get()];
    if (!slot) slot = std::make_shared<Inode>(Inode{inode->data, inode->synced, std::nullopt});
    return slot;
  };
  for (const auto& [name, inode] : from->live) to->live.emplace(name, copy_of(inode));
  for (const auto& [name, inode] : from->durable) to->durable.emplace(name, copy_of(inode));
  return copy;
}

std::vector<std::string> RamDirectory::file_names() const {
  auto folder = record_->folder.lock_ignoring_poison();
  std::vector<std::string> names;
  // Names come out sorted, since `live` is an ordered map.
  for (const auto& [name, inode] : folder->live) names.push_back(name);
  return names;
}

size_t RamDirectory::total_mem_usage() const {
  auto folder = record_->folder.lock_ignoring_poison();
  size_t total = 0;
  // Counts unterminated bytes too, and leaves out files reachable only through `durable`.
  for (const auto& [name, inode] : folder->live) total += inode->data.size();
  return total;
}

void RamDirectory::overwrite_for_test(std::string_view path, std::vector<uint8_t> bytes) const {
  auto folder = record_->folder.lock_ignoring_poison();
  // operator[] creates the name in `live` when absent. Setting `synced` as well makes the bytes
  // survive lose_unsynced_data, but a newly created name still vanishes on power loss unless the
  // folder is synced.
  auto& inode = folder->live[std::string(path)];
  if (!inode) inode = std::make_shared<Inode>();
  inode->data = std::move(bytes);
  inode->synced = inode->data;
  inode->snapshot.reset();
}

}  // namespace quorlin
