#include "tarnwick/core/folder_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "quorlin/common/io_error.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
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

// Writes `text` to a new file beside `path`, flushes it, then renames it
// over `path` (invariants 1 and 2 of the header).
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<uint64_t> counter{0};
  const std::filesystem::path temp =
      path.parent_path() / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(code));
  };
  if (auto written = write_all(fd.get(), text); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Makes the rename itself durable; the new list is in place already, so a
  // failure here is not the caller's concern.
  FileDescriptor dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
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

namespace {

// Keeps the unreadable registry beside it, rebuilds the list from the index
// and saves it (invariant 5 of the header). When the copy cannot be made,
// the damaged file stays the only copy and is not replaced.
std::vector<std::string> recover_damaged_registry(const std::string& registry_path, const IndexedRoots& indexed_roots) {
  const std::string kept = registry_path + ".damaged";
  std::error_code ec;
  std::filesystem::copy_file(registry_path, kept, std::filesystem::copy_options::overwrite_existing, ec);
  std::string outcome = ec ? "it could not be kept (" + os_error_text(ec.value()) + ")" : "kept as " + kept;
  std::vector<std::string> folders;
  if (auto roots = indexed_roots(); !roots) {
    outcome += "; the index's folders cannot be read: " + roots.error();
  } else {
    folders = std::move(*roots);
    outcome += fmt::format("; {} folders taken from the index", folders.size());
    if (!ec) {
      if (auto written = write_folder_file(registry_path, folders); !written) outcome += ", not saved: " + written.error();
    }
  }
  std::fprintf(stderr, "[tarnwick] the folder registry %s cannot be read; %s\n", registry_path.c_str(), outcome.c_str());
  return folders;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> load_folder_list(const std::string& registry_path,
                                                                      const std::string& legacy_path,
                                                                      const IndexedRoots& indexed_roots) {
  std::error_code ec;
  const bool registry_exists = std::filesystem::exists(registry_path, ec);
  const bool legacy_exists = std::filesystem::exists(legacy_path, ec);
  std::optional<std::vector<std::string>> folders;
  if (auto text = read_whole_file(registry_path)) folders = parse_folder_list(*text);
  if (!folders && registry_exists && !legacy_exists) return recover_damaged_registry(registry_path, indexed_roots);
  if (!folders && registry_exists) {
    // The legacy file decides, and the migration below replaces the damaged
    // registry: keep it first.
    std::filesystem::copy_file(registry_path, registry_path + ".damaged",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  if (!folders) {
    folders.emplace();
    if (auto legacy = read_whole_file(legacy_path)) {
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

std::expected<std::vector<std::string>, std::string> update_folders(
    AppState& state, const std::function<void(std::vector<std::string>&)>& change) {
  auto guard = state.folders.lock();
  if (!guard) return std::unexpected(std::string(kPoisonedLockText));
  std::vector<std::string> folders = **guard;
  change(folders);
  if (auto written = write_folder_file(state.folders_file, folders); !written)
    return std::unexpected(std::move(written).error());
  **guard = folders;
  return folders;
}

std::expected<void, std::string> save_folders(AppState& state, std::vector<std::string> folders) {
  auto saved = update_folders(state, [&](std::vector<std::string>& list) { list = std::move(folders); });
  if (!saved) return std::unexpected(std::move(saved).error());
  return {};
}

std::expected<std::vector<std::string>, std::string> read_folders(AppState& state) {
  auto guard = state.folders.lock();
  if (!guard) return std::unexpected(std::string(kPoisonedLockText));
  return **guard;
}

}  // namespace tarnwick
