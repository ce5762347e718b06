/*
 * Path helpers on raw byte strings: they refuse embedded NULs before any system call, resolve
 * canonical paths, replace undecodable UTF-8 and test what a path names. The component helpers
 * split on slashes, so callers can ask whether a path lies under a root and whether a link sits
 * between them.
 */
#include "tarnwick/core/path_text.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "utf8.h"

namespace tarnwick {

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string> canonical_path(const std::string& path) {
  // A NUL would end the C string early, so the system would resolve a shorter path.
  if (path.empty() || holds_nul(path)) return std::nullopt;
  // With a null buffer, realpath allocates the result, which the unique_ptr hands to free.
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
      // Each failed decode adds one replacement character, then steps over one byte.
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

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  // "/a//./b" splits into "/", "a", "b"; "a/b" gives "a", "b" without the "/".
  if (path.starts_with('/')) out.push_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = slash + 1;
  }
  return out;
}

bool root_contains(std::string_view root, std::string_view path) {
  auto root_parts = path_components(root);
  auto path_parts = path_components(path);
  // Whole components are compared, so "/a" holds "/a/c" but not "/ab/c"; ".." is not resolved.
  if (root_parts.size() > path_parts.size()) return false;
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != path_parts[i]) return false;
  return true;
}

bool link_below_root(std::string_view root, std::string_view path) {
  const size_t root_depth = path_components(root).size();
  const std::vector<std::string_view> parts = path_components(path);
  std::string prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += parts[i];
    // For root "/x" and path "/x/y/z", only "/x/y" and "/x/y/z" reach lstat.
    if (i < root_depth) continue;
    struct stat info;
    // lstat does not follow a final link, so the link itself is seen; a failed lstat counts as no
    // link.
    if (::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

}  // namespace tarnwick
