#include "quorlin/directory/directory.h"

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"

namespace quorlin {

std::string DeleteError::debug() const {
  if (kind == Kind::FileDoesNotExist) return fmt::format("FileDoesNotExist({})", debug_quoted(path));
  std::string out;
  DebugRecord(out, "IoError")
      .field("io_error", io_error ? io_error->debug() : std::string("None"))
      .field("filepath", debug_quoted(path))
      .finish();
  return out;
}

IoResult<void> check_file_name(std::string_view name) {
  // A name that could leave the folder, or that the platform would read as a
  // folder or cut short, is refused before any system call sees it.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
  if (plain) return {};
  return std::unexpected(IoError(
      IoErrorKind::InvalidInput,
      fmt::format("invalid file name {}: only a plain file name inside the index folder is allowed",
                  debug_quoted(name))));
}

OpenReadResult<FileSlice> Directory::open_read(std::string_view path) const {
  std::shared_ptr<const FileHandle> handle = QUORLIN_TRY(get_file_handle(path));
  return FileSlice(std::move(handle));
}

IoResult<std::vector<std::string>> Directory::temp_files() const {
  return std::vector<std::string>{};
}

}  // namespace quorlin
