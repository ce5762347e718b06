#include "quorlin/directory/mmap_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/directory/disk_file_writer.h"
#include "quorlin/directory/file_watcher.h"

namespace quorlin {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// open(2), retried when a signal interrupts it. Opens of names that may
// exist already add O_NONBLOCK, so that a FIFO in the folder cannot hang
// them; it changes nothing for regular files (and flock ignores it).
Fd open_file(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// Only regular files are read: a folder, a FIFO or a device in the index
// folder is no index file.
IoResult<void> check_regular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  return std::unexpected(IoError(IoErrorKind::InvalidInput, "not a regular file"));
}

IoResult<void> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

IoResult<void> sync_folder(const std::string& folder) {
  Fd fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return std::unexpected(IoError::last_os_error());
  return fsync_fd(fd.get());
}

// What the cache holds of one file while a reader uses it. The file is
// recorded by identity (device, inode, length) so that a cache hit is never
// the content of an older file that had the same name.
class CachedFile {
 public:
  virtual ~CachedFile() = default;
  // True if `info` (a fresh stat of the path) is the file this was made of.
  virtual bool holds(const struct stat& info) const = 0;
  // The handle readers get; `self` is this object, kept alive by the handle.
  virtual std::shared_ptr<const FileHandle> handle(std::shared_ptr<const CachedFile> self) const = 0;

 protected:
  static bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size;
  }
  // Also unchanged since: for copies of the bytes, which a rewrite in place
  // would leave stale.
  static bool same_version(const struct stat& a, const struct stat& b) {
    return same_file(a, b) && same_time(a.st_ctim, b.st_ctim) && same_time(a.st_mtim, b.st_mtim);
  }

 private:
  static bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

// The bytes of a whole file, mapped or read: unmapped or freed with its last
// SharedBytes. A map holds its inode, so no other file can take that number
// while it lives; a buffer does not, and ext4 hands a freed inode to the next
// file created, so a buffer is also matched on the change and modification
// times.
class FileRegion final : public CachedFile {
 public:
  // A read-only map of `len` bytes at `addr`.
  FileRegion(void* addr, size_t len, const struct stat& info)
      : map_addr_(addr), bytes_(static_cast<const uint8_t*>(addr), len), info_(info) {}
  // Bytes read into a buffer of ours.
  FileRegion(std::unique_ptr<uint8_t[]> buffer, size_t len, const struct stat& info)
      : buffer_(std::move(buffer)), bytes_(buffer_.get(), len), info_(info) {}
  FileRegion(const FileRegion&) = delete;
  FileRegion& operator=(const FileRegion&) = delete;
  ~FileRegion() override {
    if (map_addr_ != nullptr) ::munmap(map_addr_, bytes_.size());
  }
  bool holds(const struct stat& info) const override {
    return map_addr_ != nullptr ? same_file(info, info_) : same_version(info, info_);
  }
  std::shared_ptr<const FileHandle> handle(std::shared_ptr<const CachedFile> self) const override {
    return std::make_shared<const SharedBytes>(SharedBytes::from_owner(std::move(self), bytes_));
  }

 private:
  void* map_addr_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  std::span<const uint8_t> bytes_;
  struct stat info_;
};

// Files up to this length are read into the heap rather than mapped. A
// search opens every file of every segment and drops them all at its end;
// an index written in small commits has hundreds of files of a few KiB to a
// few hundred KiB, and unmapping them cost 40-50% of a search (TLB
// shootdowns on every core the process ran on), against one pread each.
// Median exact search over an index of 63 segments (379 files of up to 177
// KiB): 25-28 ms at 16 KiB, 13-17 ms at 64 KiB, 11-13 ms at 120 KiB; at 126
// segments the three mapped files left at 120 KiB still cost a fifth of the
// search's CPU time, gone at 1 MiB (tarnwick_search_probe). Copying 1 MiB
// costs about what one unmap does on such machines; larger files, those of
// indexes written in big commits, stay mapped and are read only where used.
constexpr size_t kReadWholeMaxLen = 1024 * 1024;

// Files longer than this (and not mapped) stay open and are read where used,
// their last kTailLen bytes at once: footers, tables and skip indexes sit at
// the end, and a search reads little else of most files (a document store
// only for the documents it shows, positions only of its terms). Copying
// whole files was a quarter of a search's time.
// Exact search over 125 segments (750 files, 15.7 MB): 9 MB copied instead
// of 15.7, 10-15% less CPU; 16 and 32 KiB measured alike.
constexpr size_t kReadWhereUsedMinLen = 32 * 1024;
constexpr size_t kTailLen = 4096;

// `len` bytes of the open file `fd` from `offset`.
IoResult<std::unique_ptr<uint8_t[]>> read_at(int fd, size_t offset, size_t len) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(len);
  size_t done = 0;
  while (done < len) {
    const ssize_t got = ::pread(fd, buffer.get() + done, len - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (got == 0) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    done += static_cast<size_t>(got);
  }
  return buffer;
}

SharedBytes owned_bytes(std::unique_ptr<uint8_t[]> buffer, size_t len) {
  std::shared_ptr<const uint8_t[]> owner(std::move(buffer));
  const std::span<const uint8_t> bytes(owner.get(), len);
  return SharedBytes::from_owner(std::move(owner), bytes);
}

// Descriptors held open by PartialFile, process-wide. A search over an index
// of many segments would otherwise hold one per file and could run the
// process out of descriptors: past half the soft limit, files are read whole
// again.
class HeldDescriptors {
 public:
  static HeldDescriptors& instance() {
    static HeldDescriptors held;
    return held;
  }
  bool try_take() {
    uint64_t now = held_.load(std::memory_order_relaxed);
    do {
      if (now >= budget_.load(std::memory_order_relaxed)) return false;
    } while (!held_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
  }
  void give_back() { held_.fetch_sub(1, std::memory_order_relaxed); }
  uint64_t set_budget(uint64_t budget) { return budget_.exchange(budget); }

 private:
  HeldDescriptors() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) budget_ = limit.rlim_cur / 2;
  }
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> budget_{512};
};

// A file kept open and read where used; its tail is read at the open.
// Holding the descriptor holds the inode: a reader keeps reading the file it
// opened even after it is deleted. A reader that comes back many times (a
// merge reads every term's postings, a fuzzy query many) gets the whole file
// read once instead: one pread per term made a 16-segment merge a third
// slower.
class PartialFile final : public CachedFile, public FileHandle {
 public:
  // `fd` was taken from HeldDescriptors.
  PartialFile(Fd fd, size_t len, const struct stat& info, SharedBytes tail)
      : fd_(std::move(fd)), len_(len), info_(info), tail_(std::move(tail)) {}
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() override { HeldDescriptors::instance().give_back(); }

  // The tail is a copy, so a rewrite in place must not be served from it.
  bool holds(const struct stat& info) const override { return same_version(info, info_); }
  std::shared_ptr<const FileHandle> handle(std::shared_ptr<const CachedFile> self) const override {
    return std::shared_ptr<const FileHandle>(std::move(self), static_cast<const FileHandle*>(this));
  }

  size_t len() const override { return len_; }
  std::string debug() const override { return fmt::format("PartialFile(len={})", len_); }
  IoResult<SharedBytes> read_bytes(size_t start, size_t end) const override {
    if (start > end) panic(fmt::format("slice index starts at {} but ends at {}", start, end));
    if (end > len_) panic(fmt::format("range end index {} out of range for slice of length {}", end, len_));
    const size_t tail_start = len_ - tail_.len();
    if (start >= tail_start) return tail_.slice(start - tail_start, end - tail_start);
    if (whole_read_.load(std::memory_order_acquire) ||
        (reads_.fetch_add(1, std::memory_order_relaxed) + 1 >= kReadsBeforeWhole && read_whole())) {
      return whole_.lock_ignoring_poison()->slice(start, end);
    }
    auto buffer = QUORLIN_TRY(read_at(fd_.get(), start, end - start));
    return owned_bytes(std::move(buffer), end - start);
  }

 private:
  static constexpr uint32_t kReadsBeforeWhole = 16;

  // True once whole_ holds the file. A failed read leaves ranges to pread,
  // which reports the error where it matters.
  bool read_whole() const {
    auto whole = whole_.lock_ignoring_poison();
    if (whole_read_.load(std::memory_order_relaxed)) return true;
    auto buffer = read_at(fd_.get(), 0, len_);
    if (!buffer) return false;
    *whole = owned_bytes(std::move(*buffer), len_);
    whole_read_.store(true, std::memory_order_release);
    return true;
  }

  Fd fd_;
  size_t len_;
  struct stat info_;
  SharedBytes tail_;
  mutable std::atomic<uint32_t> reads_{0};
  // Set once, before whole_read_.
  mutable Mutex<SharedBytes> whole_;
  mutable std::atomic<bool> whole_read_{false};
};

// The lock file held open and flock()ed; closing it releases the lock.
class FileLockHolder final : public DirectoryLock::Holder {
 public:
  FileLockHolder(std::string filepath, Fd fd) : filepath_(std::move(filepath)), fd_(std::move(fd)) {}

 private:
  std::string filepath_;
  Fd fd_;
};

constexpr std::string_view kTempNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempNameRandomChars = 6;
constexpr uint32_t kTempNameAttempts = 65536;

std::mt19937_64& temp_name_generator() {
  thread_local std::mt19937_64 generator(std::random_device{}());
  return generator;
}

// Fresh entropy, in case the per-thread generator keeps drawing taken names
// (a forked process shares its parent's generator state).
void reseed_temp_name_generator() {
  uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) seed = std::random_device{}();
  temp_name_generator().seed(seed);
}

std::string temp_name() {
  std::string name = ".tmp";
  std::uniform_int_distribution<size_t> pick(0, kTempNameChars.size() - 1);
  for (size_t i = 0; i < kTempNameRandomChars; ++i) name += kTempNameChars[pick(temp_name_generator())];
  return name;
}

// "<error> at path <quoted path>", keeping the error's kind.
IoError at_path(const IoError& error, std::string_view path) {
  return IoError(error.kind(), fmt::format("{} at path {}", error.to_string(), debug_quoted(path)));
}

IoResult<void> write_all_fd(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (written == 0) return std::unexpected(write_zero_error());
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

// A temporary file created new in `folder`, removed on destruction unless
// kept.
class TempFile {
 public:
  static IoResult<TempFile> create(const std::string& folder) {
    for (uint32_t attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      if (attempt == 3) reseed_temp_name_generator();
      std::string path = folder + "/" + temp_name();
      Fd fd = open_file(path, O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd.valid()) return TempFile(std::move(path), std::move(fd));
      if (errno == EEXIST || errno == EADDRINUSE) continue;
      return std::unexpected(at_path(IoError::last_os_error(), path));
    }
    return std::unexpected(
        IoError(IoErrorKind::AlreadyExists, fmt::format("too many temporary files exist at path {}", debug_quoted(folder))));
  }

  TempFile(TempFile&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::move(other.fd_)), owned_(std::exchange(other.owned_, false)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (owned_) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  IoResult<void> close() {
    if (::close(fd_.release()) != 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
    return {};
  }
  // The file was renamed away: nothing to remove.
  void disown() { owned_ = false; }

 private:
  TempFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  Fd fd_;
  bool owned_ = true;
};

// The cache of opened files. Every segment file a reader, a merge or a
// commit ever opened would otherwise stay as a dead entry: an index that
// merges names new files all the time, and the map grew with the history of
// the index rather than with its size.
class FileCache {
 public:
  using Map = std::unordered_map<std::string, std::weak_ptr<const CachedFile>>;
  Map& entries() { return entries_; }
  const Map& entries() const { return entries_; }

  // Adds an entry; past twice the entries found alive by the last sweep,
  // drops the dead ones first, so that the map stays within a few times the
  // files readers hold.
  void add(std::string full_path, std::weak_ptr<const CachedFile> file) {
    if (entries_.size() >= sweep_at_) {
      std::erase_if(entries_, [](const auto& entry) { return entry.second.expired(); });
      sweep_at_ = std::max(kMinSweepAt, 2 * entries_.size());
    }
    entries_.insert_or_assign(std::move(full_path), std::move(file));
  }

 private:
  static constexpr size_t kMinSweepAt = 256;
  Map entries_;
  size_t sweep_at_ = kMinSweepAt;
};

}  // namespace

struct MmapDirectory::Record {
  explicit Record(std::string root_path)
      : root(std::move(root_path)), root_fd(open_file(root, O_PATH | O_DIRECTORY)), watcher(root + "/meta.json") {}

  std::string full_path(std::string_view path) const { return fmt::format("{}/{}", root, path); }
  // stat(2) and open(2) of the plain file `name`, whose full path is `full_path`.
  bool stat_file(std::string_view name, const std::string& full_path, struct stat& info) const {
    if (!root_fd.valid()) return ::stat(full_path.c_str(), &info) == 0;
    return ::fstatat(root_fd.get(), std::string(name).c_str(), &info, 0) == 0;
  }
  Fd open_file_in(std::string_view name, const std::string& full_path, int flags) const {
    if (!root_fd.valid()) return open_file(full_path, flags);
    const std::string plain(name);
    int fd;
    do {
      fd = ::openat(root_fd.get(), plain.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
  }

  const std::string root;
  // Files are opened and checked relative to the folder: a search opens
  // every file of every segment, and walking the full path each time was a
  // tenth of it. Names are plain (check_file_name), so they stay inside.
  // Without it (the open failed) the full path is used.
  const Fd root_fd;
  // Full path -> the live content (map or buffer) of that file, if any
  // reader still holds it. Dead entries stay until their path is opened
  // again, the file is deleted through this directory, or a sweep. Held
  // across the open and reading of a miss, so one file is never mapped or
  // read twice at once.
  Mutex<FileCache> cache;
  FileWatcher watcher;
};

std::expected<std::unique_ptr<MmapDirectory>, OpenDirectoryError> MmapDirectory::open(std::string_view path) {
  const std::string given(path);
  struct stat info;
  if (given.find('\0') != std::string::npos || ::stat(given.c_str(), &info) != 0) {
    return std::unexpected(OpenDirectoryError::does_not_exist(given));
  }
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) {
    return std::unexpected(OpenDirectoryError::io(IoError::last_os_error(), given));
  }
  if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(OpenDirectoryError::not_a_directory(given));
  }
  return std::make_unique<MmapDirectory>(std::make_shared<Record>(resolved));
}

const std::string& MmapDirectory::root() const { return record_->root; }

std::unique_ptr<Directory> MmapDirectory::box_clone() const { return std::make_unique<MmapDirectory>(*this); }

std::string MmapDirectory::debug() const { return fmt::format("MmapDirectory({})", debug_quoted(record_->root)); }

OpenReadResult<std::shared_ptr<const FileHandle>> MmapDirectory::get_file_handle(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  std::string full_path = record_->full_path(path);
  auto locked = record_->cache.lock();
  if (!locked) {
    return std::unexpected(OpenReadError::io(
        IoError(IoErrorKind::Other,
                fmt::format("Failed to acquired write lock on mmap cache while reading {}", debug_quoted(path))),
        std::string(path)));
  }
  FileCache::Map& cache = (*locked)->entries();
  if (auto entry = cache.find(full_path); entry != cache.end()) {
    // A file deleted and created again under the same name while a reader
    // still holds the old map or buffer must not be served from it. The stat
    // costs about 2 us a hit (134 ns without it, BM_MmapGetFileHandleHit),
    // small beside the opening of a segment's files.
    struct stat current;
    std::shared_ptr<const CachedFile> live = entry->second.lock();
    if (live && record_->stat_file(path, full_path, current) && live->holds(current)) {
      const CachedFile& file = *live;
      return file.handle(std::move(live));
    }
    cache.erase(entry);
  }

  Fd fd = record_->open_file_in(path, full_path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(full_path));
    return std::unexpected(OpenReadError::io(IoError::last_os_error(), full_path));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(OpenReadError::io(IoError::last_os_error(), full_path));
  if (auto regular = check_regular(info); !regular) {
    return std::unexpected(OpenReadError::io(std::move(regular).error(), full_path));
  }
  if (info.st_size == 0) return std::make_shared<const SharedBytes>(SharedBytes::empty());

  const auto len = static_cast<size_t>(info.st_size);
  std::shared_ptr<const CachedFile> file;
  if (len > kReadWhereUsedMinLen && len <= kReadWholeMaxLen && HeldDescriptors::instance().try_take()) {
    Fd held = std::move(fd);
    const size_t tail_len = std::min(len, kTailLen);
    IoResult<std::unique_ptr<uint8_t[]>> tail = read_at(held.get(), len - tail_len, tail_len);
    if (!tail) {
      HeldDescriptors::instance().give_back();
      return std::unexpected(OpenReadError::io(std::move(tail).error(), full_path));
    }
    file = std::make_shared<const PartialFile>(std::move(held), len, info, owned_bytes(std::move(*tail), tail_len));
  } else if (len <= kReadWholeMaxLen) {
    IoResult<std::unique_ptr<uint8_t[]>> buffer = read_at(fd.get(), 0, len);
    if (!buffer) return std::unexpected(OpenReadError::io(std::move(buffer).error(), full_path));
    file = std::make_shared<const FileRegion>(std::move(*buffer), len, info);
  } else {
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (addr == MAP_FAILED) return std::unexpected(OpenReadError::io(IoError::last_os_error(), full_path));
    file = std::make_shared<const FileRegion>(addr, len, info);
  }
  (*locked)->add(std::move(full_path), file);
  const CachedFile& opened = *file;
  return opened.handle(std::move(file));
}

DeleteResult MmapDirectory::delete_file(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(DeleteError::io(std::move(valid).error(), std::string(path)));
  }
  const std::string full_path = record_->full_path(path);
  if (::unlink(full_path.c_str()) != 0) {
    if (errno == ENOENT) return std::unexpected(DeleteError::file_does_not_exist(std::string(path)));
    return std::unexpected(DeleteError::io(IoError::last_os_error(), std::string(path)));
  }
  // A reader still holding the file keeps its own reference.
  record_->cache.lock_ignoring_poison()->entries().erase(full_path);
  return {};
}

OpenReadResult<bool> MmapDirectory::exists(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  struct stat info;
  if (::stat(record_->full_path(path).c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(OpenReadError::io(IoError::last_os_error(), std::string(path)));
}

OpenWriteResult<WriteHandle> MmapDirectory::open_write(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenWriteError::io(std::move(valid).error(), std::string(path)));
  }
  Fd fd = open_file(record_->full_path(path), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd.valid()) {
    if (errno == EEXIST) return std::unexpected(OpenWriteError::file_already_exists(std::string(path)));
    return std::unexpected(OpenWriteError::io(IoError::last_os_error(), std::string(path)));
  }
  return WriteHandle(std::make_unique<DiskFileWriter>(fd.release()));
}

OpenReadResult<std::vector<uint8_t>> MmapDirectory::atomic_read(std::string_view path) const {
  if (auto valid = check_file_name(path); !valid) {
    return std::unexpected(OpenReadError::io(std::move(valid).error(), std::string(path)));
  }
  Fd fd = open_file(record_->full_path(path), O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    if (errno == ENOENT) return std::unexpected(OpenReadError::file_does_not_exist(std::string(path)));
    return std::unexpected(OpenReadError::io(IoError::last_os_error(), std::string(path)));
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(OpenReadError::io(IoError::last_os_error(), std::string(path)));
  }
  if (auto regular = check_regular(info); !regular) {
    return std::unexpected(OpenReadError::io(std::move(regular).error(), std::string(path)));
  }
  std::vector<uint8_t> content;
  std::array<uint8_t, 8192> chunk;
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(OpenReadError::io(IoError::last_os_error(), std::string(path)));
    }
    if (got == 0) break;
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
  return content;
}

AtomicWriteResult MmapDirectory::atomic_write(std::string_view path, std::span<const uint8_t> bytes) const {
  QUORLIN_TRY(check_file_name(path));
  const std::string target = record_->full_path(path);
  // D1: temporary file, data to the disk, rename, folder to the disk. D2: the
  // temporary file goes with any failure before the rename.
  TempFile temp = QUORLIN_TRY(TempFile::create(record_->root));
  QUORLIN_TRY(write_all_fd(temp.fd(), bytes));
  QUORLIN_TRY(fsync_fd(temp.fd()));
  QUORLIN_TRY(temp.close());
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  temp.disown();
  if (auto synced = sync_folder(record_->root); !synced) {
    return std::unexpected(AtomicWriteError::after_replacement(std::move(synced).error()));
  }
  return {};
}

IoResult<void> MmapDirectory::sync_directory() const { return sync_folder(record_->root); }

AcquireLockResult MmapDirectory::acquire_lock(const Lock& lock) const {
  if (auto valid = check_file_name(lock.filepath); !valid) {
    return std::unexpected(LockError::io(std::move(valid).error()));
  }
  // L4: created when missing, never truncated or written.
  const std::string path = record_->full_path(lock.filepath);
  // flock needs no write access: a lock file of another user, or one on a
  // read-only file system, still serves for reading the index.
  auto open_lock_file = [&] {
    Fd created = open_file(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
    if (created.valid() || (errno != EACCES && errno != EROFS)) return created;
    const int refused = errno;
    Fd existing = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!existing.valid() && errno == ENOENT) errno = refused;  // there is none to share: the refusal counts
    return existing;
  };
  Fd fd = open_lock_file();
  if (!fd.valid()) return std::unexpected(LockError::io(IoError::last_os_error()));
  // L1: flock belongs to the open file description, so a second open of the
  // same file in this process is refused just as another process is.
  if (lock.is_blocking) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(LockError::io(IoError::last_os_error()));
    }
  } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(LockError::lock_busy());  // L2
  }
  return DirectoryLock(std::make_unique<FileLockHolder>(lock.filepath, std::move(fd)));
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback callback) const {
  return record_->watcher.watch(std::move(callback));
}

size_t MmapDirectory::live_maps_for_test() const {
  auto cache = record_->cache.lock_ignoring_poison();
  size_t live = 0;
  for (const auto& [path, map] : cache->entries()) live += map.expired() ? 0 : 1;
  return live;
}

uint64_t MmapDirectory::set_held_files_budget_for_test(uint64_t budget) {
  return HeldDescriptors::instance().set_budget(budget);
}

size_t MmapDirectory::cache_entries_for_test() const {
  return record_->cache.lock_ignoring_poison()->entries().size();
}

int MmapDirectory::watcher_state_for_test() const { return static_cast<int>(record_->watcher.state()); }

}  // namespace quorlin
