// Which files the indexing job looks at, and which registered folders (roots)
// a file belongs to.
//
// Paths are POSIX path texts. Containment compares whole components
// (`root_contains`); empty and "." components are ignored. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/core/path_text.h"

namespace tarnwick {

// The last component of `path` when it is a plain name; none for "/", ""
// or a path ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The ASCII-lowered text after the last "." of the file name. None when
// there is no file name, no ".", the only "." starts the name (".txt"), or
// the extension is not valid UTF-8; "file." has the empty extension.
std::optional<std::string> path_extension(std::string_view path);

// True for the extensions "md", "txt", "pdf", "doc", "xls", "htm", "docx",
// "xlsx" and "html".
bool is_supported_file(std::string_view path);

// The deepest root that contains `path` (a later one wins among equal
// depths), or none.
std::optional<std::string> owning_root(std::string_view path, const std::vector<std::string>& roots);

// The lossy texts of the roots containing `path`, in the order of `roots`.
std::vector<std::string> folders_containing(std::string_view path, const std::vector<std::string>& roots);

}  // namespace tarnwick
