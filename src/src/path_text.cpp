#include "tarnwick/core/path_text.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "utf8.h"

namespace tarnwick {

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string> canonical_path(const std::string& path) {
  if (path.empty() || holds_nul(path)) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    if (detail::decode_utf8(bytes, pos)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

bool path_exists(const std::string& path) {
  struct stat info;
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0;
}

bool is_existing_directory(const std::string& path) {
  struct stat info;
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_regular_file(const std::string& path) {
  struct stat info;
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace tarnwick
