// JsonWriter: a streaming builder of exact JSON bytes.
//
// Two layouts from the same calls:
//   Compact: no whitespace at all, {"a":1,"b":[1,2]} (command payloads,
//            ".managed.json", pre-tokenized text);
//   Pretty:  each member and element on its own line, two spaces of indent
//            per level, "key": value with one blank after the colon, an
//            empty object {} or array [] on one line, no final line feed
//            ("meta.json", the folder registry; the caller adds the line
//            feed).
// Strings: `"` and `\` escaped, control characters as \b \t \n \f \r or
// \u00xx (lower-case hex); everything else, non-ASCII and '/' included, is
// copied as is. A byte that is not part of valid UTF-8 is written as U+FFFD,
// so the output always reads back (callers that must refuse such text, like
// the managed-file list, check before writing). Integers in decimal; f64 in
// the shortest text that reads back to the same double, with ".0" added
// when it would read as an integer (1.0, 1e20); NaN and infinities, which
// JSON cannot carry, are written as null.
//
// A writer borrows its output string, which must outlive it; one thread at a
// time. Calls out of order (a value in an object without its key, an end
// that does not match, a second top-level value) are programming errors
// and panic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/common/json_value.h"

namespace quorlin {

enum class JsonStyle : uint8_t { Compact, Pretty };

class JsonWriter {
 public:
  // Appends to `out`.
  explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::Compact);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next member; the next call writes its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& u64(uint64_t value);
  JsonWriter& i64(int64_t value);
  JsonWriter& f64(double value);
  JsonWriter& string(std::string_view value);
  // A whole tree, members in their order (duplicates included); numbers in
  // this writer's form, not their original text.
  JsonWriter& value(const JsonValue& value);

  // True once one top-level value is complete.
  bool complete() const { return stack_.empty() && wrote_top_; }

 private:
  struct Level {
    bool is_object;
    bool has_items = false;
    bool expects_value = false;  // objects: a key was written
  };
  void before_value();
  void open(bool is_object);
  void close(bool is_object);
  void newline_indent();

  std::string& out_;
  JsonStyle style_;
  std::vector<Level> stack_;
  bool wrote_top_ = false;
};

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);
// Appends the number as JsonWriter::f64 writes it.
void append_json_f64(std::string& out, double value);
std::string format_json_f64(double value);

// The whole tree in the given layout.
std::string write_json(const JsonValue& value, JsonStyle style = JsonStyle::Compact);

}  // namespace quorlin
