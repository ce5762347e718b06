/*
 * Builds JsonError values for parse and mapping failures, each holding a message and a position.
 * The json_* helpers compose the message from a description of the offending value
 * (json_unexpected) and a description of what was expected. They take the position from the
 * value's end or from the caller, and debug and to_string render the message with its line and
 * column.
 */
#include "quorlin/common/json_error.h"

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/json_writer.h"

namespace quorlin {

std::string JsonError::debug() const {
  std::string out = "Error(";
  append_quoted(out, message_);
  // The message is escaped through append_quoted, so control characters inside it show as escapes.
  fmt::format_to(std::back_inserter(out), ", line: {}, column: {})", position_.line, position_.column);
  return out;
}

std::string JsonError::to_string() const {
  return fmt::format("{} at line {} column {}", message_, position_.line, position_.column);
}

// Scalars are described with their literal, such as integer `42`, boolean `true` or string "a".
// Containers are named only as sequence or map, without their contents.
std::string json_unexpected(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number:
      switch (value.number_kind()) {
        case JsonNumberKind::U64: return fmt::format("integer `{}`", value.as_u64());
        case JsonNumberKind::I64: return fmt::format("integer `{}`", value.as_i64());
        // Floating-point values use format_json_f64 from the JSON writer rather than the default
        // fmt formatting.
        case JsonNumberKind::F64: return "floating point `" + format_json_f64(value.as_f64()) + "`";
      }
      // An unlisted number kind leaves the inner switch and ends at the "map" fallback below.
      break;
    case JsonKind::String: return "string " + debug_quoted(value.as_string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  return "map";
}

JsonError json_invalid_type(const JsonValue& value, std::string_view expected) {
  // The error is placed at the value's end position, not at its start.
  return JsonError(fmt::format("invalid type: {}, expected {}", json_unexpected(value), expected), value.end());
}

JsonError json_invalid_value(const JsonValue& value, std::string_view expected) {
  return json_invalid_value_found(json_unexpected(value), expected, value.end());
}

JsonError json_invalid_value_found(std::string_view found, std::string_view expected, JsonPosition at) {
  return JsonError(fmt::format("invalid value: {}, expected {}", found, expected), at);
}

JsonError json_invalid_length(uint64_t length, std::string_view expected, JsonPosition at) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, expected), at);
}

JsonError json_missing_field(std::string_view key, JsonPosition at) {
  return JsonError(fmt::format("missing field `{}`", key), at);
}

JsonError json_duplicate_field(std::string_view key, JsonPosition at) {
  return JsonError(fmt::format("duplicate field `{}`", key), at);
}

// Two names give `a` or `b`, and three or more give one of `a`, `b`, `c`. With no names the result
// is empty, which is why the callers below word that case on their own.
std::string json_one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: break;
  }
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    fmt::format_to(std::back_inserter(out), "`{}`", names[i]);
  }
  return out;
}

JsonError json_unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                               JsonPosition at) {
  if (expected.empty()) return JsonError(fmt::format("unknown variant `{}`, there are no variants", found), at);
  return JsonError(fmt::format("unknown variant `{}`, expected {}", found, json_one_of(expected)), at);
}

JsonError json_unknown_field(std::string_view found, std::span<const std::string_view> expected,
                             JsonPosition at) {
  if (expected.empty()) return JsonError(fmt::format("unknown field `{}`, there are no fields", found), at);
  return JsonError(fmt::format("unknown field `{}`, expected {}", found, json_one_of(expected)), at);
}

JsonError json_custom(std::string message, JsonPosition at) { return JsonError(std::move(message), at); }

}  // namespace quorlin
