// The temporary files of atomic writes in an index folder (see D1 in
// mmap_directory.h). A crash between the creation of such a file and its
// rename leaves it behind for good: it is no managed file, so garbage
// collection never sees it; the managed directory collects it at open.
#include <filesystem>
#include <system_error>

#include "quorlin/directory/mmap_directory.h"

namespace quorlin {

bool is_atomic_write_temp_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".tmp";
  constexpr size_t kRandomChars = 6;
  if (name.size() != kPrefix.size() + kRandomChars || !name.starts_with(kPrefix)) return false;
  for (const char c : name.substr(kPrefix.size())) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

IoResult<std::vector<std::string>> MmapDirectory::temp_files() const {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(root(), error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (!is_atomic_write_temp_name(name)) continue;
    // Only plain files: never follow a link out of the folder, never a folder.
    std::error_code status_error;
    if (!entries->is_regular_file(status_error) || entries->is_symlink(status_error)) continue;
    names.push_back(name);
  }
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  return names;
}

}  // namespace quorlin
