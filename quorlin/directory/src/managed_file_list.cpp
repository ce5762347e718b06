/*
 * Converts the set of managed names to and from one JSON array. Writing rejects any name that is
 * not valid UTF-8 before it reaches the writer. Reading decodes the bytes, parses them, checks
 * each element with read_managed_name and gathers the names into a set.
 */
#include "managed_file_list.h"

#include <utility>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/common/utf8.h"
#include "quorlin/directory/directory.h"
#include "quorlin/directory/file_watcher.h"

namespace quorlin::detail {

namespace {

JsonResult<std::string> read_managed_name(const JsonValue& value) {
  std::string name = QUORLIN_TRY(read_json_string(value));
  if (auto checked = check_file_name(name); !checked) {
    // The check's message is reported at the end of the offending value, so a single bad name such
    // as "../x" fails the whole read rather than being dropped.
    return std::unexpected(json_custom(checked.error().message(), value.end()));
  }
  return name;
}

}  // namespace

IoResult<std::string> write_managed_file_list(const std::set<std::string>& paths) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_array();
  for (const std::string& path : paths) {
    // The writer would turn bad bytes into U+FFFD and list a name that no
    // file has; refuse instead.
    if (!is_valid_utf8(path)) {
      return std::unexpected(IoError(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
    }
    writer.string(path);
  }
  writer.end_array();
  out.push_back('\n');
  return out;
}

JsonResult<std::set<std::string>> read_managed_file_list(std::span<const uint8_t> bytes) {
  const std::string text = utf8_lossy(bytes);
  const JsonValue value = QUORLIN_TRY(parse_json(text));
  // An error from read_json_vector is returned as is, and no partial set is built.
  std::vector<std::string> names = QUORLIN_TRY(read_json_vector<std::string>(value, read_managed_name));
  // Moving the names into the set collapses repeats: ["a","b","a"] becomes {"a","b"}.
  return std::set<std::string>(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

}  // namespace quorlin::detail
