// JsonError: an error of the JSON reader or of a record reader built on it,
// and the builders of the standard message frames.
//
// The messages and positions follow one fixed convention, which stored-file
// error comments quote verbatim (debug()):
//   - syntax errors: "EOF while parsing a value", "expected value",
//     "trailing characters", "key must be a string", ... at the line and
//     column of the last byte consumed when the error was found (column 0
//     when that byte was a line feed, or at the start of the text);
//   - semantic errors: "missing field `k`", "invalid type: <found>,
//     expected <expectation>", ... at the end of the value they are about.
// <found> names a value as "string \"abc\"" (the quoted diagnostic form),
// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map" or
// "sequence".
//
// Value types; thread-safe to share.
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "quorlin/common/json_value.h"

namespace quorlin {

class JsonError {
 public:
  JsonError(std::string message, JsonPosition position)
      : message_(std::move(message)), position_(position) {}

  const std::string& message() const { return message_; }
  JsonPosition position() const { return position_; }
  uint64_t line() const { return position_.line; }
  uint64_t column() const { return position_.column; }

  // Error("<message in quoted form>", line: L, column: C)
  std::string debug() const;
  // "<message> at line L column C"
  std::string to_string() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
  JsonPosition position_;
};

inline std::ostream& operator<<(std::ostream& os, const JsonError& e) { return os << e.debug(); }

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

// What a value is called in "invalid type" and "invalid value" messages.
std::string json_unexpected(const JsonValue& value);

// The message frames. Each error sits at `value.end()` unless a position is
// given.
JsonError json_invalid_type(const JsonValue& value, std::string_view expected);
JsonError json_invalid_value(const JsonValue& value, std::string_view expected);
// "invalid value: <found text>, expected ..." for a found text of the
// caller's (for example "map" or "integer `4294967296`").
JsonError json_invalid_value_found(std::string_view found, std::string_view expected, JsonPosition at);
JsonError json_invalid_length(uint64_t length, std::string_view expected, JsonPosition at);
JsonError json_missing_field(std::string_view key, JsonPosition at);
JsonError json_duplicate_field(std::string_view key, JsonPosition at);
// "unknown variant `x`, expected `a`" / "... `a` or `b`" / "... one of `a`,
// `b`, `c`"; "... there are no variants" for none.
JsonError json_unknown_variant(std::string_view found, std::span<const std::string_view> expected,
                               JsonPosition at);
// "unknown field `x`, expected ..." in the same form; "... there are no
// fields" for none.
JsonError json_unknown_field(std::string_view found, std::span<const std::string_view> expected,
                             JsonPosition at);
// A reader's own message.
JsonError json_custom(std::string message, JsonPosition at);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string_view> names);

}  // namespace quorlin
