// The diagnostic form: the single-line structured text in which engine
// messages show nested values (quoted names and paths, optional values,
// variants and records).
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorlin {

// Appends `text` in the quoted form: a double quote, the characters with
// \\ \" \t \r \n \0 escaped, control, unprintable and grapheme-extending
// characters as \u{hex}, then a double quote. Bytes that are not valid UTF-8
// are shown as \x{hex}. The single quote is not escaped.
void append_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

// "None", or "Some(" + debug_quoted(text) + ")".
std::string debug_optional_text(const std::optional<std::string>& text);

// Builds `Name { a: x, b: y }`. Values are appended already in their form.
class DebugRecord {
 public:
  DebugRecord(std::string& out, std::string_view name);
  DebugRecord& field(std::string_view name, std::string_view value_form);
  void finish();

 private:
  std::string& out_;
  bool has_fields_ = false;
};

// "true" or "false".
inline std::string_view debug_bool(bool value) { return value ? "true" : "false"; }

}  // namespace quorlin
