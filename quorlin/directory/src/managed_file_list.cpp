#include "managed_file_list.h"

#include <utility>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_record.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/directory/directory.h"
#include "quorlin/directory/file_watcher.h"

namespace quorlin::detail {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence that `lead` opens and the allowed range of
// its second byte (which rules out overlong forms, surrogates and code points
// past U+10FFFF); length 0 for a byte that cannot open one.
struct LeadByte {
  size_t length;
  uint8_t low;
  uint8_t high;
};

LeadByte classify_lead(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

JsonResult<std::string> read_managed_name(const JsonValue& value) {
  std::string name = QUORLIN_TRY(read_json_string(value));
  if (auto checked = check_file_name(name); !checked) {
    return std::unexpected(json_custom(checked.error().message(), value.end()));
  }
  return name;
}

}  // namespace

std::string decode_utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const LeadByte kind = classify_lead(lead);
    // Consume the longest prefix of a valid sequence; a broken or cut
    // sequence becomes one replacement character.
    size_t end = i + 1;
    bool complete = kind.length != 0;
    if (complete) {
      for (size_t k = 1; k < kind.length; ++k) {
        const bool ok = end < bytes.size() &&
                        (k == 1 ? bytes[end] >= kind.low && bytes[end] <= kind.high : (bytes[end] & 0xC0) == 0x80);
        if (!ok) {
          complete = false;
          break;
        }
        ++end;
      }
    }
    if (complete) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), end - i);
    } else {
      out.append(kReplacementCharacter);
    }
    i = end;
  }
  return out;
}

IoResult<std::string> write_managed_file_list(const std::set<std::string>& paths) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_array();
  for (const std::string& path : paths) {
    // The writer would turn bad bytes into U+FFFD and list a name that no
    // file has; refuse instead.
    if (!is_valid_utf8({reinterpret_cast<const uint8_t*>(path.data()), path.size()})) {
      return std::unexpected(IoError(IoErrorKind::InvalidData, "path contains invalid UTF-8 characters"));
    }
    writer.string(path);
  }
  writer.end_array();
  out.push_back('\n');
  return out;
}

JsonResult<std::set<std::string>> read_managed_file_list(std::span<const uint8_t> bytes) {
  const std::string text = decode_utf8_lossy(bytes);
  const JsonValue value = QUORLIN_TRY(parse_json(text));
  std::vector<std::string> names = QUORLIN_TRY(read_json_vector<std::string>(value, read_managed_name));
  return std::set<std::string>(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

}  // namespace quorlin::detail
