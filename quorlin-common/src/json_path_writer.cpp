#include "quorlin/common/json_path_writer.h"

#include <algorithm>

namespace quorlin {

JsonPathWriter JsonPathWriter::with_expand_dots(bool expand_dots) {
  JsonPathWriter writer;
  writer.expand_dots_ = expand_dots;
  return writer;
}

void JsonPathWriter::push(std::string_view segment) {
  lengths_.push_back(path_.size());
  if (!path_.empty()) path_.push_back(kJsonPathSegmentSep);
  const size_t appended_at = path_.size();
  path_.append(segment);
  if (expand_dots_) std::replace(path_.begin() + static_cast<ptrdiff_t>(appended_at), path_.end(), '.',
                                 kJsonPathSegmentSep);
}

void JsonPathWriter::pop() {
  if (lengths_.empty()) return;
  path_.resize(lengths_.back());
  lengths_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  lengths_.clear();
}

std::vector<std::string> split_json_path(std::string_view json_path) {
  // Byte by byte is the same as character by character here: the bytes of a
  // multi-byte UTF-8 character are never '.' or '\\', and an escaped one is
  // copied whole either way.
  std::vector<std::string> segments;
  std::string current;
  bool escaped = false;
  for (const char c : json_path) {
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  segments.push_back(std::move(current));
  return segments;
}

}  // namespace quorlin
