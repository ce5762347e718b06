#include "tarnwick/core/folder_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "quorlin/common/io_error.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/directory/mmap_directory.h"
#include "tarnwick/core/path_text.h"
#include "utf8.h"

namespace tarnwick {

namespace {

std::string os_error_text(int code) { return quorlin::IoError::from_errno(code).to_string(); }

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the error of close counts (a delayed write error shows here).
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The n of the names ".<name>.<pid>.<n>.tmp" that this process hands out
// next; every n below it may name a file of this process.
std::atomic<uint64_t> next_save_file_number{0};

// Taken names passed over (invariant 7) before a save gives up.
constexpr uint64_t kSaveFileNameAttempts = 65536;

// Writes `text` to a new file beside `path` (".<name>.<pid>.<n>.tmp", with
// the first n that is free) and flushes it to disk. Result: the new file's
// path. Error: the operating-system error's text; no file is left.
std::expected<std::filesystem::path, std::string> write_file_beside(const std::filesystem::path& path,
                                                                   std::string_view text) {
  std::filesystem::path temp;
  int created = -1;
  for (uint64_t attempt = 0; created < 0; ++attempt) {
    if (attempt == kSaveFileNameAttempts) return std::unexpected(os_error_text(EEXIST));
    temp = path.parent_path() /
           fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), next_save_file_number.fetch_add(1));
    created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (created < 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  FileDescriptor fd(created);
  auto fail = [&](int code) -> std::expected<std::filesystem::path, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(code));
  };
  if (auto written = write_all(fd.get(), text); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(written).error());
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  return temp;
}

// Renames `file` over `path`, which takes no new disk space, and flushes the
// folder. Error: the operating-system error's text of the rename (`file`
// is left).
std::expected<void, std::string> rename_over(const std::filesystem::path& file, const std::filesystem::path& path) {
  if (::rename(file.c_str(), path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  // Makes the rename itself durable; the new list is in place already, so a
  // failure here is not the caller's concern.
  FileDescriptor dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

// Writes `text` to a new file beside `path`, flushes it, then renames it
// over `path` (invariants 1 and 2 of the header).
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  auto temp = write_file_beside(path, text);
  if (!temp) return std::unexpected(std::move(temp).error());
  auto renamed = rename_over(*temp, path);
  if (!renamed) ::unlink(temp->c_str());
  return renamed;
}

// A registry this large is no list of folders: it is damage (or a device)
// and is read no further.
constexpr size_t kMaxRegistryBytes = 8 * 1024 * 1024;

// Reads at most kMaxRegistryBytes of `fd`. Error: the read's errno.
std::expected<std::string, int> read_capped(int fd) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kMaxRegistryBytes) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxRegistryBytes - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

// What a file that is not a regular file yields: whatever a non-blocking
// read gives, up to the cap (a FIFO without a writer gives nothing).
std::string bytes_of_special_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {};
  return read_capped(fd.get()).value_or(std::string());
}

// The legacy file's text, or none when it cannot be read as a regular file.
std::optional<std::string> read_legacy_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto bytes = read_capped(fd.get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> trim_unicode_white_space(std::string_view text) {
  auto trimmed = unicode_white_space_trimmed(text);
  if (!trimmed) return std::nullopt;
  return std::string(*trimmed);
}

std::optional<std::string_view> unicode_white_space_trimmed(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    auto cp = detail::decode_utf8(text, pos);
    if (!cp) return std::nullopt;
    if (!is_white_space(*cp)) {
      begin = std::min(begin, start);
      end = pos;
    }
  }
  if (begin >= end) return std::string_view();
  return text.substr(begin, end - begin);
}

std::string format_folder_list(const std::vector<std::string>& folders) {
  std::string out;
  quorlin::JsonWriter writer(out, quorlin::JsonStyle::Pretty);
  writer.begin_array();
  for (const std::string& folder : folders) writer.string(folder);
  writer.end_array();
  return out;
}

std::optional<std::vector<std::string>> parse_folder_list(std::string_view text) {
  auto list = quorlin::parse_json_as(text, [](const quorlin::JsonValue& value) {
    return quorlin::read_json_vector<std::string>(
        value, [](const quorlin::JsonValue& element) { return quorlin::read_json_string(element); });
  });
  if (!list) return std::nullopt;
  return std::move(*list);
}

std::expected<void, std::string> write_folder_file(const std::string& path, const std::vector<std::string>& folders) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  return replace_file_atomically(file, format_folder_list(folders));
}

RegistryFile read_registry_file(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {RegistryFile::State::Missing, {}, {}};
    return {RegistryFile::State::Unreadable, {}, os_error_text(errno)};
  }
  if (!S_ISREG(info.st_mode)) return {RegistryFile::State::Damaged, {}, bytes_of_special_file(path)};
  // O_NOFOLLOW and O_NONBLOCK: the entry may have been replaced by a link or
  // a FIFO since it was looked at.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {RegistryFile::State::Missing, {}, {}};
    if (errno == ELOOP) return {RegistryFile::State::Damaged, {}, bytes_of_special_file(path)};
    return {RegistryFile::State::Unreadable, {}, os_error_text(errno)};
  }
  if (::fstat(fd.get(), &info) != 0) return {RegistryFile::State::Unreadable, {}, os_error_text(errno)};
  if (!S_ISREG(info.st_mode)) return {RegistryFile::State::Damaged, {}, bytes_of_special_file(path)};
  auto bytes = read_capped(fd.get());
  if (!bytes) return {RegistryFile::State::Unreadable, {}, os_error_text(bytes.error())};
  if (static_cast<uint64_t>(info.st_size) > kMaxRegistryBytes) return {RegistryFile::State::Damaged, {}, std::move(*bytes)};
  auto folders = parse_folder_list(*bytes);
  if (!folders) return {RegistryFile::State::Damaged, {}, std::move(*bytes)};
  return {RegistryFile::State::List, std::move(*folders), {}};
}

std::vector<std::string> salvage_folder_texts(std::string_view bytes) {
  std::vector<std::string> found;
  for (size_t open = bytes.find('"'); open != std::string_view::npos;) {
    size_t close = open + 1;
    while (close < bytes.size() && bytes[close] != '"') close += bytes[close] == '\\' ? 2 : 1;
    if (close >= bytes.size()) break;
    auto text = quorlin::parse_json_as(bytes.substr(open, close - open + 1),
                                       [](const quorlin::JsonValue& value) { return quorlin::read_json_string(value); });
    if (text && !holds_nul(*text) && std::filesystem::path(*text).is_absolute() && is_existing_directory(*text) &&
        std::find(found.begin(), found.end(), *text) == found.end()) {
      found.push_back(std::move(*text));
    }
    open = bytes.find('"', close + 1);
  }
  return found;
}

namespace {

// Keeps the damaged registry under the first free name among
// "indexed-folders.json.damaged", ".damaged.1", ...: a regular file as a
// copy (the registry itself stays until its replacement is written), any
// other kind of entry (a link, a FIFO, a folder) moved there whole, since
// a copy would follow it and nothing could be written over it.
// Result: the name kept. Error: the operating-system error's text (nothing
// was changed).
std::expected<std::string, std::string> keep_damaged_registry(const std::string& registry_path) {
  std::string kept = registry_path + ".damaged";
  std::error_code ec;
  for (int n = 1; std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found; ++n) {
    if (ec) return std::unexpected(os_error_text(ec.value()));
    if (n > 1000) return std::unexpected(os_error_text(EEXIST));
    kept = fmt::format("{}.damaged.{}", registry_path, n);
  }
  struct stat info {};
  if (::lstat(registry_path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISREG(info.st_mode)) {
    std::filesystem::copy_file(registry_path, kept, ec);
  } else {
    std::filesystem::rename(registry_path, kept, ec);
  }
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return kept;
}

// Keeps the unreadable registry beside it, rebuilds the list from the
// folders the damaged file still names and the index holds, and saves it
// (invariant 5 of the header). When the copy cannot be made, the damaged
// file stays the only copy and is not replaced; when the index cannot be
// read, the list is not saved, so that the next start tries again.
std::vector<std::string> recover_damaged_registry(const std::string& registry_path, const RegistryFile& damaged,
                                                  const IndexedRoots& indexed_roots) {
  auto kept = keep_damaged_registry(registry_path);
  std::string outcome = kept ? "kept as " + *kept : "it could not be kept (" + kept.error() + ")";
  std::vector<std::string> folders = salvage_folder_texts(damaged.bytes);
  const size_t salvaged = folders.size();
  if (auto roots = indexed_roots(); !roots) {
    outcome += fmt::format("; the index's folders cannot be read: {}; {} folders kept from the damaged file",
                           roots.error(), salvaged);
  } else {
    for (std::string& root : *roots) {
      if (std::find(folders.begin(), folders.end(), root) == folders.end()) folders.push_back(std::move(root));
    }
    outcome += fmt::format("; {} folders taken from the index", folders.size() - salvaged);
    if (salvaged > 0) outcome += fmt::format(", {} from the damaged file", salvaged);
    if (kept) {
      if (auto written = write_folder_file(registry_path, folders); !written) outcome += ", not saved: " + written.error();
    }
  }
  std::fprintf(stderr, "[tarnwick] the folder registry %s cannot be read; %s\n", registry_path.c_str(), outcome.c_str());
  return folders;
}

}  // namespace

namespace {

// Who made a temporary file of a save of the registry.
struct SaveFileName {
  pid_t pid;
  uint64_t number;
};

// The pid and number in `name` when it is the name of a temporary file of a
// save of `registry_name` (write_file_beside):
// ".<registry_name>.<pid>.<n>.tmp", both numbers in plain decimal.
std::optional<SaveFileName> save_file_name(std::string_view name, std::string_view registry_name) {
  const std::string prefix = fmt::format(".{}.", registry_name);
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const size_t dot = numbers.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto decimal = [](std::string_view digits) -> std::optional<uint64_t> {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto pid = decimal(numbers.substr(0, dot));
  // pid 0 or below would name a process group to kill().
  if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  const auto number = decimal(numbers.substr(dot + 1));
  if (!number) return std::nullopt;
  return SaveFileName{static_cast<pid_t>(*pid), *number};
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

void remove_killed_save_files(const std::string& registry_path) {
  const std::filesystem::path file(registry_path);
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  const std::string registry_name = file.filename().string();
  // A file of this pid numbered from here on is no file of this process,
  // which makes them only under the registry's lock, held here: a killed
  // process left it under the pid this one has now.
  const uint64_t ours_below = next_save_file_number.load();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<SaveFileName> name = save_file_name(it->path().filename().string(), registry_name);
    std::error_code type_error;
    if (!name || !std::filesystem::is_regular_file(it->symlink_status(type_error))) continue;
    const bool may_be_in_use = name->pid == ::getpid() ? name->number < ours_below : process_runs(name->pid);
    if (!may_be_in_use) ::unlink(it->path().c_str());
  }
}

namespace {

// The registry's lock file, waited for when `wait`; none when it is busy and
// not waited for.
std::expected<std::optional<quorlin::DirectoryLock>, std::string> acquire_registry_lock(
    const std::string& registry_path, bool wait) {
  const std::filesystem::path file(registry_path);
  auto folder = quorlin::MmapDirectory::open(file.has_parent_path() ? file.parent_path().string() : ".");
  if (!folder) return std::unexpected(quorlin::EngineError(std::move(folder).error()).to_string());
  auto lock = (*folder)->acquire_lock(quorlin::Lock{file.filename().string() + ".lock", wait});
  if (lock) return std::move(*lock);
  if (lock.error().kind == quorlin::LockError::Kind::LockBusy) return std::nullopt;
  return std::unexpected(quorlin::EngineError::lock_failed(std::move(lock).error()).to_string());
}

}  // namespace

std::expected<quorlin::DirectoryLock, std::string> lock_folder_registry(const std::string& registry_path) {
  auto lock = acquire_registry_lock(registry_path, true);
  if (!lock) return std::unexpected(std::move(lock).error());
  QUORLIN_ASSERT_MSG(lock->has_value(), "a waiting lock came back busy");
  return std::move(**lock);
}

std::expected<std::optional<quorlin::DirectoryLock>, std::string> try_lock_folder_registry(
    const std::string& registry_path) {
  return acquire_registry_lock(registry_path, false);
}

std::expected<bool, std::string> wait_until_folder_registry_free(const std::string& registry_path,
                                                                 const std::function<bool()>& stop) {
  constexpr auto kLookEvery = std::chrono::milliseconds(20);
  // One open for the whole wait: the lock file is held open as a blocked
  // waiter holds it, while each look takes and releases it at once.
  FileDescriptor fd(::open((registry_path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;  // released by the close
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(os_error_text(errno));
    if (stop()) return false;
    std::this_thread::sleep_for(kLookEvery);
  }
}

std::expected<std::vector<std::string>, std::string> load_folder_list(const std::string& registry_path,
                                                                      const std::string& legacy_path,
                                                                      const IndexedRoots& indexed_roots) {
  std::error_code ec;
  const bool legacy_exists = std::filesystem::exists(std::filesystem::symlink_status(legacy_path, ec));
  RegistryFile registry = read_registry_file(registry_path);
  // Taken as empty, the next run would delete every document of the index.
  if (registry.state == RegistryFile::State::Unreadable) return std::unexpected(std::move(registry.bytes));
  if (registry.state == RegistryFile::State::Damaged && !legacy_exists)
    return recover_damaged_registry(registry_path, registry, indexed_roots);
  std::optional<std::vector<std::string>> folders;
  if (registry.state == RegistryFile::State::List) folders = std::move(registry.folders);
  if (registry.state == RegistryFile::State::Damaged) {
    // The legacy file decides, and the migration below replaces the damaged
    // registry: keep it first.
    if (auto kept = keep_damaged_registry(registry_path); !kept) return std::unexpected(kept.error());
  }
  if (!folders) {
    folders.emplace();
    if (auto legacy = read_legacy_file(legacy_path)) {
      if (auto trimmed = trim_unicode_white_space(*legacy); trimmed && !trimmed->empty())
        folders->push_back(std::move(*trimmed));
    }
  }
  if (legacy_exists) {
    if (auto written = write_folder_file(registry_path, *folders); !written) return std::unexpected(written.error());
    std::filesystem::remove(legacy_path, ec);  // a failure only means the next start migrates again
  }
  return std::move(*folders);
}

namespace {

// The registry file's list; `fallback` when the file is damaged.
std::expected<std::vector<std::string>, std::string> current_list(const RegistryFile& file,
                                                                  const std::vector<std::string>& fallback) {
  switch (file.state) {
    case RegistryFile::State::Missing: return std::vector<std::string>{};
    case RegistryFile::State::List: return file.folders;
    case RegistryFile::State::Damaged: return fallback;
    case RegistryFile::State::Unreadable: break;
  }
  return std::unexpected(file.bytes);
}

}  // namespace

namespace {

// The list to change, under the registry's lock file: the file's current
// list, or this process's last list in place of a damaged file, which is
// kept first. Errors: the poisoned-lock text, the read's error of the
// system, a damaged file that cannot be kept.
std::expected<std::vector<std::string>, std::string> list_to_change(AppState& state) {
  std::vector<std::string> last;
  {
    auto guard = state.folders.lock();
    if (!guard) return std::unexpected(std::string(kPoisonedLockText));
    last = **guard;
  }
  const RegistryFile file = read_registry_file(state.folders_file);
  auto folders = current_list(file, last);
  if (!folders) return std::unexpected(std::move(folders).error());
  if (file.state == RegistryFile::State::Damaged) {
    // This process's last list stands in for the damaged one.
    auto kept = keep_damaged_registry(state.folders_file);
    if (!kept) return std::unexpected(std::move(kept).error());
    std::fprintf(stderr, "[tarnwick] the folder registry %s cannot be read; kept as %s; the last list read is saved\n",
                 state.folders_file.c_str(), kept->c_str());
  }
  return folders;
}

// Replaces the in-memory list, once the file holds `folders`.
std::expected<void, std::string> set_memory_list(AppState& state, std::vector<std::string> folders) {
  auto guard = state.folders.lock();
  if (!guard) return std::unexpected(std::string(kPoisonedLockText));
  **guard = std::move(folders);
  return {};
}

// update_folders once the registry's lock file is held.
std::expected<std::vector<std::string>, std::string> update_folders_locked(
    AppState& state, const std::function<void(std::vector<std::string>&)>& change) {
  auto folders = list_to_change(state);
  if (!folders) return folders;
  change(*folders);
  if (auto written = write_folder_file(state.folders_file, *folders); !written)
    return std::unexpected(std::move(written).error());
  if (auto set = set_memory_list(state, *folders); !set) return std::unexpected(std::move(set).error());
  return folders;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> update_folders(
    AppState& state, const std::function<void(std::vector<std::string>&)>& change) {
  // The lock file is waited for with no lock of this process held, so that
  // a read of the list never waits for another process; it orders this
  // process's changes too, since each takes it by an open of its own.
  auto registry_lock = lock_folder_registry(state.folders_file);
  if (!registry_lock) return std::unexpected(std::move(registry_lock).error());
  return update_folders_locked(state, change);
}

AppliedFolderChange::~AppliedFolderChange() {
  if (!put_back_file_.empty()) ::unlink(put_back_file_.c_str());
}

AppliedFolderChange::AppliedFolderChange(AppliedFolderChange&& other) noexcept
    : saved_(std::move(other.saved_)),
      taken_back_(std::move(other.taken_back_)),
      put_back_file_(std::exchange(other.put_back_file_, {})) {}

std::expected<AppliedFolderChange, std::string> apply_folder_change(AppState& state, const FolderChange& change,
                                                                    const quorlin::DirectoryLock& /*registry_lock*/) {
  auto folders = list_to_change(state);
  if (!folders) return std::unexpected(std::move(folders).error());
  AppliedFolderChange applied;
  applied.saved_ = std::move(*folders);
  change.apply(applied.saved_);
  applied.taken_back_ = applied.saved_;
  change.undo(applied.taken_back_);
  // Made now, while the disk has room for the change itself: the run that
  // follows may fill it.
  auto put_back = write_file_beside(state.folders_file, format_folder_list(applied.taken_back_));
  if (!put_back) return std::unexpected(std::move(put_back).error());
  applied.put_back_file_ = put_back->string();
  if (auto written = write_folder_file(state.folders_file, applied.saved_); !written)
    return std::unexpected(std::move(written).error());
  if (auto set = set_memory_list(state, applied.saved_); !set) return std::unexpected(std::move(set).error());
  return applied;
}

std::expected<void, std::string> take_back_folder_change(AppState& state, AppliedFolderChange applied,
                                                         const FolderChange& change,
                                                         const quorlin::DirectoryLock& /*registry_lock*/) {
  const RegistryFile file = read_registry_file(state.folders_file);
  if (file.state == RegistryFile::State::List && file.folders == applied.saved_ &&
      rename_over(applied.put_back_file_, state.folders_file)) {
    applied.put_back_file_.clear();
    return set_memory_list(state, std::move(applied.taken_back_));
  }
  // Another process saved the list since (or the put-back file is gone):
  // the change is taken back from the list as it is now.
  auto undone = update_folders_locked(state, change.undo);
  if (!undone) return std::unexpected(std::move(undone).error());
  return {};
}

std::expected<void, std::string> save_folders(AppState& state, std::vector<std::string> folders) {
  auto saved = update_folders(state, [&](std::vector<std::string>& list) { list = std::move(folders); });
  if (!saved) return std::unexpected(std::move(saved).error());
  return {};
}

std::expected<std::vector<std::string>, std::string> read_folders(AppState& state) {
  // A change replaces the file whole, by a rename: a read sees the list
  // before it or after it, without the lock.
  const RegistryFile file = read_registry_file(state.folders_file);
  auto guard = state.folders.lock();
  if (!guard) return std::unexpected(std::string(kPoisonedLockText));
  auto folders = current_list(file, **guard);
  if (folders && file.state == RegistryFile::State::List) **guard = *folders;
  return folders;
}

}  // namespace tarnwick
