// File-system facts and path texts as the commands and the job use them.
//
// Pure functions over the file system; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Whether `path` holds a NUL character. The system would read such a path
// only up to the NUL, so every function below treats it as naming nothing.
bool holds_nul(std::string_view path);

// The canonical absolute form of `path` (links resolved, as the file system
// returns it), or none when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Metadata readable (links followed) and a folder / a regular file.
bool is_existing_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool path_exists(const std::string& path);

// The components of `path`: "/" first when it is absolute, then each name;
// empty and "." components are dropped.
std::vector<std::string_view> path_components(std::string_view path);

// Whether `root` contains `path` component-wise: "/a" contains "/a/b.txt"
// and itself, not "/ab/c.txt".
bool root_contains(std::string_view root, std::string_view path);

// Whether `path`, or a folder on its way down from `root`, is a symbolic
// link by its own status. `root` and the folders above it are not looked at:
// a registered folder may itself be reached through a link. A component that
// cannot be looked at counts as no link. Precondition: root_contains(root,
// path).
bool link_below_root(std::string_view root, std::string_view path);

}  // namespace tarnwick
