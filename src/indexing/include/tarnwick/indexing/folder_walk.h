// The folder walk of the indexing job: every regular file under a
// registered folder, hidden entries left out.
//
// Links are not followed, there is no depth limit, entries come in the
// order the file system lists them with a folder's contents right after the
// folder, and an entry that cannot be read is passed over without a word.
// Only S_ISREG entries are reported: a FIFO or a device named like a
// document would block the job that opens it.
//
// Pure functions over the file system; thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

// True when the last component of `path` (the whole path when it has none)
// is valid UTF-8 and begins with ".". Such an entry is not walked, and a
// hidden folder is not entered.
bool is_hidden_entry(std::string_view path);

// Calls `visit(path)` for every regular file under `root` (the root itself
// included when it is one), until `visit` returns false. Paths are `root`
// joined with the names read from the folders, byte for byte.
void walk_regular_files(const std::string& root, const std::function<bool(const std::string& path)>& visit);

}  // namespace tarnwick
