// JsonPathWriter: builds the byte path of a leaf inside a JSON value, for the
// terms and columns of JSON fields. Segments are separated by the byte 0x01;
// the path never starts with a separator. split_json_path turns a user's
// dotted path into its segments.
//
// Thread-safety: JsonPathWriter is a plain value (not synchronised);
// split_json_path is pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

inline constexpr char kJsonPathSegmentSep = '\x01';

class JsonPathWriter {
 public:
  // expand_dots off.
  JsonPathWriter() = default;
  // With expand_dots on, a '.' inside a pushed segment separates segments
  // too: "a.b" pushed once counts as a and b.
  static JsonPathWriter with_expand_dots(bool expand_dots);

  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }
  bool expand_dots() const { return expand_dots_; }

  // Appends a separator (unless the path is empty) and `segment`.
  void push(std::string_view segment);
  // Removes the last pushed segment and its separator; nothing when no push
  // is left.
  void pop();
  // Empties the path and forgets every push.
  void clear();

  // The path; valid until the next change.
  std::string_view as_str() const { return path_; }

 private:
  std::string path_;
  // The path length before each push still in effect.
  std::vector<size_t> lengths_;
  bool expand_dots_ = false;
};

// Splits a user's path on unescaped dots. A backslash makes the next
// character literal and is dropped (a trailing lone one too). The last
// segment is always kept: "" gives one empty segment, "a." gives "a" and "".
std::vector<std::string> split_json_path(std::string_view json_path);

}  // namespace quorlin
