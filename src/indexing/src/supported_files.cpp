/*
 * Decides from a path's last component whether its file is one the indexer reads, by matching a
 * lowercased extension against a fixed list, and finds which root folders hold a path.
 * `path_extension` builds on `path_file_name`, and `is_supported_file` on `path_extension`;
 * `owning_root` and `folders_containing` each test every root with `root_contains`.
 */
#include "tarnwick/indexing/supported_files.h"

#include <array>

#include "tarnwick/core/path_text.h"
#include "tarnwick/indexing/xml_pull_reader.h"

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 9> kSupportedExtensions = {"md",  "txt",  "pdf",  "doc", "xls",
                                                                 "htm", "docx", "xlsx", "html"};

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view path) {
  auto parts = path_components(path);
  // A path whose last component is "/" or ".." names no file.
  if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::optional<std::string> path_extension(std::string_view path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  // A leading dot, as in ".txt", gives no extension; "notes." gives an empty one, which matches
  // nothing.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name->substr(dot + 1));
  if (first_invalid_utf8(extension) != extension.size()) return std::nullopt;
  // Only ASCII letters are lowered: "Report.PDF" gives "pdf".
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

bool is_supported_file(std::string_view path) {
  auto extension = path_extension(path);
  if (!extension) return false;
  for (std::string_view supported : kSupportedExtensions)
    if (*extension == supported) return true;
  return false;
}

std::optional<std::string> owning_root(std::string_view path, const std::vector<std::string>& roots) {
  std::optional<std::string> kept;
  size_t kept_depth = 0;
  for (const std::string& root : roots) {
    if (!root_contains(root, path)) continue;
    size_t depth = path_components(root).size();
    // The deepest containing root wins, and of equal depths the later one: for "/a/b/c", roots
    // "/a" and "/a/b" give "/a/b".
    if (!kept || depth >= kept_depth) {
      kept = root;
      kept_depth = depth;
    }
  }
  return kept;
}

std::vector<std::string> folders_containing(std::string_view path, const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const std::string& root : roots)
    if (root_contains(root, path)) out.push_back(lossy_utf8(root));
  return out;
}

}  // namespace tarnwick
