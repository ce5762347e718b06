// The folder registry: the folders the user added, in memory in AppState and
// on disk in "indexed-folders.json" (with the migration of the older
// single-folder file "indexed-root.txt").
//
// Durability invariants (the registry is the user's only data besides the
// index; a registry left empty would make the next run drop every folder's
// documents):
//   1. The file is never truncated in place: a new text goes to a temporary
//      file in the same folder, is flushed to disk, then renamed over the
//      registry, and the folder is flushed; a crash leaves the old or the
//      new list, whole.
//   2. A failed write leaves the registry file as it was and removes the
//      temporary file.
//   3. The in-memory list is replaced only after the file was written.
//   4. Every change is one read-change-save under the folders lock, file
//      write included, so concurrent changes compose and the file and the
//      memory list always hold the same list.
//   5. A registry file that exists but cannot be read is kept beside it as
//      "indexed-folders.json.damaged" before anything replaces it.
//
// Functions are thread-safe.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/core/app_state.h"

namespace tarnwick {

// The written form: "[]" for no folders, else one entry per line indented by
// two spaces, no final line feed.
std::string format_folder_list(const std::vector<std::string>& folders);

// The list held by a registry text, or none when the text is not exactly one
// JSON array of strings (surrounding JSON white space allowed).
std::optional<std::vector<std::string>> parse_folder_list(std::string_view text);

// Writes the list to `path` (parents created), atomically. Error: the
// operating-system error's text.
std::expected<void, std::string> write_folder_file(const std::string& path, const std::vector<std::string>& folders);

// The folder texts the index holds (the distinct root terms of its live
// documents), asked for only when the registry file is damaged. Error: any
// text.
using IndexedRoots = std::function<std::expected<std::vector<std::string>, std::string>()>;

// The start-up load: the registry file, else the legacy file; when the
// legacy file exists the list is written back and the legacy file deleted.
// A registry file that exists but cannot be read is kept beside it
// (invariant 5); with no legacy file, the list is rebuilt from `indexed_roots`
// and saved, with one line on standard error; a failure of that save is
// reported on the same line and the rebuilt list is still used.
// Error: the text of a failed migration write.
std::expected<std::vector<std::string>, std::string> load_folder_list(const std::string& registry_path,
                                                                      const std::string& legacy_path,
                                                                      const IndexedRoots& indexed_roots);

// Under the folders lock: copies the list, lets `change` edit the copy,
// writes the file, then replaces the in-memory list. Result: the saved list.
// Errors: the poisoned-lock text, or the write failure's text (file and
// memory list unchanged).
std::expected<std::vector<std::string>, std::string> update_folders(
    AppState& state, const std::function<void(std::vector<std::string>&)>& change);

// Replaces the list whole (update_folders with a replacing change).
std::expected<void, std::string> save_folders(AppState& state, std::vector<std::string> folders);
// A copy of the in-memory list.
std::expected<std::vector<std::string>, std::string> read_folders(AppState& state);

// `text` without the Unicode White_Space characters at both ends; none when
// `text` is not valid UTF-8.
std::optional<std::string> trim_unicode_white_space(std::string_view text);

// The same as a view into `text`, for texts too large to copy.
std::optional<std::string_view> unicode_white_space_trimmed(std::string_view text);

}  // namespace tarnwick
