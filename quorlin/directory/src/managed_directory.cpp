/*
 * Wraps a directory so that each managed file is named in a list saved at MANAGED_FILEPATH before
 * the file is created, and files no longer living are later deleted from that list. open loads the
 * list, where a missing file means an empty list, and removes leftover atomic-write temporary
 * files. open_write wraps the handle in a FooterProxy so the file ends with a checksummed footer,
 * which open_read strips and checks. The list and an unsaved flag sit in a shared RwLock;
 * garbage_collect chooses under its read lock and the meta lock, deletes outside both, then
 * rewrites the list.
 */
#include "quorlin/directory/managed_directory.h"

#include <utility>

#include "managed_file_list.h"
#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"
#include "quorlin/directory/file_watcher.h"
#include "quorlin/directory/footer.h"

namespace quorlin {

namespace {

// M7. The writer lock keeps every atomic write out of the folder meanwhile;
// a busy (or unusable) lock means a writer may be mid-write, and its files
// are left alone. A file that cannot be deleted goes at a later open.
IoResult<void> remove_leftover_temp_files(const Directory& directory) {
  // An error listing the folder fails the whole open.
  const std::vector<std::string> names = QUORLIN_TRY(directory.temp_files());
  if (names.empty()) return {};
  auto writer_lock = directory.acquire_lock(INDEX_WRITER_LOCK);
  // A busy lock is not an error: open goes on with the files left in place.
  if (!writer_lock) return {};
  for (const std::string& name : names) (void)directory.delete_file(name);
  return {};
}

constexpr std::string_view kMetaFilepath = "meta.json";

}  // namespace

// Valid UTF-8 names starting with '.', such as the ".tmp" atomic-write names, are never listed; a
// dot name that is not valid UTF-8 counts as managed and is then refused by register_managed_file.
bool is_managed(std::string_view path) { return !(path.starts_with('.') && is_valid_utf8(path)); }

std::string MetaInformation::debug() const {
  std::string paths = "{";
  bool first = true;
  for (const std::string& path : managed_paths) {
    if (!first) paths += ", ";
    first = false;
    append_quoted(paths, path);
  }
  paths += "}";
  std::string out;
  DebugRecord(out, "MetaInformation").field("managed_paths", paths).finish();
  return out;
}

// Writes through the given directory itself, which ManagedDirectory passes as the wrapped one, so
// saving the list never registers anything and never takes the list lock again.
IoResult<void> save_managed_paths(const Directory& directory, const MetaInformation& meta) {
  const std::string bytes = QUORLIN_TRY(detail::write_managed_file_list(meta.managed_paths));
  return directory.atomic_write(MANAGED_FILEPATH, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

ManagedDirectory::ManagedDirectory(std::unique_ptr<Directory> directory, SharedList list)
    : directory_(std::move(directory)), meta_informations_(std::move(list)) {
  QUORLIN_ASSERT(directory_ != nullptr);
}

// A copy clones the wrapped directory but shares the list and its lock, so registrations through
// either are seen by both.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : Directory(other), directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

// A new wrapped directory with this list shared, not copied.
ManagedDirectory ManagedDirectory::with_inner(std::unique_ptr<Directory> inner) const {
  QUORLIN_ASSERT(inner != nullptr);
  return ManagedDirectory(std::move(inner), meta_informations_);
}

Result<ManagedDirectory> ManagedDirectory::open(std::unique_ptr<Directory> directory) {
  QUORLIN_ASSERT(directory != nullptr);
  MetaInformation meta;
  // Read from the wrapped directory, so no footer is expected on the list file.
  auto bytes = directory->atomic_read(MANAGED_FILEPATH);
  if (bytes) {
    auto paths = detail::read_managed_file_list(*bytes);
    if (!paths) {
      return std::unexpected(DataCorruption::in_file(
          std::string(MANAGED_FILEPATH), "Managed file cannot be deserialized: " + paths.error().debug() + ". "));
    }
    meta.managed_paths = std::move(*paths);
  } else {
    OpenReadError& error = bytes.error();
    switch (error.kind) {
      case OpenReadError::Kind::FileDoesNotExist:
        break;  // a new index: nothing listed yet, nothing written now
      case OpenReadError::Kind::IoError:
        return std::unexpected(std::move(error));
      case OpenReadError::Kind::IncompatibleIndex:
        return std::unexpected(std::move(*error.incompatibility));
    }
  }
  // Runs after the list is read and before the directory is returned, so no write through this
  // wrapper can race the cleanup.
  QUORLIN_TRY(remove_leftover_temp_files(*directory));
  // The loaded list matches the disk, so it starts as saved.
  return ManagedDirectory(std::move(directory), std::make_shared<RwLock<ListState>>(ListState{std::move(meta), false}));
}

IoResult<std::vector<std::string>> ManagedDirectory::temp_files() const { return directory_->temp_files(); }

IoResult<void> ManagedDirectory::register_managed_file(std::string_view path) const {
  // Refused before listing: such a name would either never get its file
  // (the wrapped directory refuses it) or make every later rewrite of the
  // list fail (a name the list cannot hold).
  QUORLIN_TRY(check_file_name(path));
  // An unlisted name passes with no change to the list or the disk.
  if (!is_managed(path)) return {};
  if (!is_valid_utf8(path)) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
  }
  // The write lock is held through the rewrite, so registrations are serialised and
  // garbage_collect's read lock waits for them.
  auto list = meta_informations_->write_or_panic("Managed file lock poisoned");
  const bool inserted = list->meta.managed_paths.emplace(path).second;
  // A name kept in memory after a failed rewrite is still missing from the
  // file: registering it again must rewrite, or a retried open_write would
  // create a file the list on disk does not name (M1).
  if (!inserted && !list->unsaved) return {};
  // Marked before saving: if the save fails the flag stays set, and the next registration of any
  // name rewrites the list.
  list->unsaved = true;
  QUORLIN_TRY(save_managed_paths(*directory_, list->meta));
  list->unsaved = false;
  // The first listed name creates ".managed.json": make its entry durable.
  if (list->meta.managed_paths.size() <= 1) QUORLIN_TRY(directory_->sync_directory());
  return {};
}

// Only adds names from the file and never removes any; an unreadable or unparsable file leaves
// memory unchanged.
void ManagedDirectory::merge_listed_on_disk() const {
  auto bytes = directory_->atomic_read(MANAGED_FILEPATH);
  if (!bytes) return;
  auto paths = detail::read_managed_file_list(*bytes);
  if (!paths) return;
  auto list = meta_informations_->write_or_panic("Managed file lock poisoned");
  list->meta.managed_paths.insert(paths->begin(), paths->end());
}

Result<GarbageCollectionResult> ManagedDirectory::garbage_collect(LivingFilesProvider get_living_files) const {
  std::vector<std::string> to_delete;
  {
    // M6: no registration until the choice is made.
    auto list = meta_informations_->read_or_panic("Managed directory rlock poisoned in garbage collect.");
    // Waits while a reader loads "meta.json" and opens its segment files.
    auto meta_lock = directory_->acquire_lock(META_LOCK);
    if (!meta_lock) return std::unexpected(EngineError::lock_failed(std::move(meta_lock).error()));
    // The living set is taken while the meta lock is held, so it cannot change mid-choice.
    const std::set<std::string> living = get_living_files();
    for (const std::string& path : list->meta.managed_paths) {
      if (!living.contains(path)) to_delete.push_back(path);
    }
    meta_lock->release();  // the meta lock first, then the list's read lock
  }

  GarbageCollectionResult report;
  // Deletion runs with no lock held; a file already gone counts as deleted, so its name still
  // leaves the list.
  for (std::string& path : to_delete) {
    auto deleted = directory_->delete_file(path);
    if (deleted || deleted.error().kind == DeleteError::Kind::FileDoesNotExist) {
      report.deleted.push_back(std::move(path));
    } else {
      report.failed.push_back(std::move(path));
    }
  }

  if (!report.deleted.empty()) {
    auto list = meta_informations_->write_or_panic("Managed directory wlock poisoned (2).");
    // Names that failed to delete stay listed, so a later collection tries them again.
    for (const std::string& path : report.deleted) list->meta.managed_paths.erase(path);
    // M5: the deletions are made durable before the list forgets them.
    list->unsaved = true;
    // If the sync or the save fails, the names are already gone from memory, unsaved stays set and
    // the report is lost; the error is returned instead.
    if (auto synced = directory_->sync_directory(); !synced) return std::unexpected(std::move(synced).error());
    if (auto saved = save_managed_paths(*directory_, list->meta); !saved) return std::unexpected(std::move(saved).error());
    list->unsaved = false;
  }
  return report;
}

std::vector<std::string> ManagedDirectory::list_managed_files() const {
  // Ignores poison, unlike the registration paths, so listing works even after a panic under the
  // lock.
  auto list = meta_informations_->read_ignoring_poison();
  return {list->meta.managed_paths.begin(), list->meta.managed_paths.end()};
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const { return std::make_unique<ManagedDirectory>(*this); }

std::string ManagedDirectory::debug() const {
  std::string meta = meta_informations_->read_ignoring_poison()->meta.debug();
  std::string out;
  DebugRecord(out, "ManagedDirectory").field("directory", directory_->debug()).field("meta_informations", meta).finish();
  return out;
}

OpenReadResult<std::shared_ptr<const FileHandle>> ManagedDirectory::get_file_handle(std::string_view path) const {
  // The handle covers the body with the footer already stripped, as open_read returns it.
  FileSlice body = QUORLIN_TRY(open_read(path));
  return std::make_shared<const FileSlice>(std::move(body));
}

OpenReadResult<FileSlice> ManagedDirectory::open_read(std::string_view path) const {
  const FileSlice file = QUORLIN_TRY(directory_->open_read(path));
  return strip_footer(file, path);
}

DeleteResult ManagedDirectory::delete_file(std::string_view path) const { return directory_->delete_file(path); }

OpenReadResult<bool> ManagedDirectory::exists(std::string_view path) const { return directory_->exists(path); }

OpenWriteResult<WriteHandle> ManagedDirectory::open_write(std::string_view path) const {
  // Listed before the file exists, so a crash after creation never leaves an unlisted file (M1).
  if (auto registered = register_managed_file(path); !registered) {
    return std::unexpected(OpenWriteError::io(std::move(registered).error(), std::string(path)));
  }
  WriteHandle handle = QUORLIN_TRY(directory_->open_write(path));
  // The buffer must be empty, or bytes in it would be lost when only the inner writer is kept.
  QUORLIN_ASSERT_MSG(handle.buffer().empty(), "buffer should be empty");
  auto inner = std::move(handle).into_inner();
  if (!inner) return std::unexpected(OpenWriteError::io(std::move(inner).error(), std::string(path)));
  // Every byte written through the returned handle is hashed into the footer that terminate
  // appends.
  return WriteHandle(std::make_unique<FooterProxy>(std::move(*inner)));
}

OpenReadResult<std::vector<uint8_t>> ManagedDirectory::atomic_read(std::string_view path) const {
  return directory_->atomic_read(path);
}

AtomicWriteResult ManagedDirectory::atomic_write(std::string_view path, std::span<const uint8_t> bytes) const {
  // Registered like open_write, but the bytes are written as given, with no footer, and
  // atomic_read returns them as is.
  QUORLIN_TRY(register_managed_file(path));
  return directory_->atomic_write(path, bytes);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

AcquireLockResult ManagedDirectory::acquire_lock(const Lock& lock) const { return directory_->acquire_lock(lock); }

Result<WatchHandle> ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

// meta.json is always added to the living set, so collection never deletes it even if the provider
// omits it.
Result<GarbageCollectionResult> collect_unused_files(const ManagedDirectory& directory,
                                                     std::move_only_function<std::vector<std::string>()> list_segment_files) {
  return directory.garbage_collect([list = std::move(list_segment_files)]() mutable {
    std::vector<std::string> files = list();
    std::set<std::string> living(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    living.emplace(kMetaFilepath);
    return living;
  });
}

}  // namespace quorlin
