// The ".managed.json" form: the list of every file the engine created in an
// index folder. Private to the managed directory.
//
// Layout: a compact JSON array of strings, one per managed name, then "\n":
//   ["00000000000000000000000000000001.idx","meta.json"]\n
// Names are written in the set's (byte) order; the order carries no meaning.
// The reader decodes the bytes as UTF-8 (each invalid sequence becomes
// U+FFFD), accepts whitespace around the array, collapses repeated names, and
// accepts only plain file names inside the folder (check_file_name): the
// garbage collector joins these names onto the folder and deletes them, so a
// damaged list must never name "../x" or "/etc/passwd".
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/common/json_error.h"

namespace quorlin::detail {

// The bytes of ".managed.json" for `paths`, final line feed included.
// Error: an I/O error of kind InvalidData, "path contains invalid UTF-8
// characters", when a name is not valid UTF-8.
[[nodiscard]] IoResult<std::string> write_managed_file_list(const std::set<std::string>& paths);

// The names listed in `bytes`. Errors: the JSON reader's syntax errors; an
// element that is not a string ("invalid type: ..., expected a string"); a
// name that is not a plain file name inside the folder (the text of
// check_file_name), each at the position of the value concerned.
[[nodiscard]] JsonResult<std::set<std::string>> read_managed_file_list(std::span<const uint8_t> bytes);

}  // namespace quorlin::detail
