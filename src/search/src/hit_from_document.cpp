/*
 * Turns a stored document into a search hit: it takes the first value of the name and path fields
 * and derives the parent folder from the path. A document with no path, or an empty one, gives no
 * hit.
 */
#include "tarnwick/search/hit_from_document.h"

namespace tarnwick {

namespace {

// Trailing separators are not a component of their own.
std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Only the first value of the field is examined; any later values of the same field are ignored.
const std::string* first_text_value(const quorlin::Document& doc, quorlin::Field field) {
  for (const quorlin::FieldValue& value : doc) {
    if (value.field == field) return value.value.as_str();
  }
  return nullptr;
}

std::optional<SearchHit> hit_from_document(quorlin::Field file_name, quorlin::Field file_path,
                                           const quorlin::Document& doc) {
  const std::string* path = first_text_value(doc, file_path);
  if (path == nullptr || path->empty()) return std::nullopt;
  const std::string* name = first_text_value(doc, file_name);
  return SearchHit{
      .file_name = name != nullptr ? *name : std::string(),
      .file_path = *path,
      .parent_folder = parent_folder_text(*path),
      .snippet = {},
  };
}

// Example: "/a/b/" trims to "/a/b", is cut after its last slash to "/a/" and trims to "/a". "/a"
// gives "/", because a lone slash is never trimmed, and "a" with no slash gives an empty string.
std::string parent_folder_text(std::string_view path) {
  path = trim_trailing_separators(path);
  if (path == "/") return {};
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = trim_trailing_separators(path.substr(0, slash + 1));
  return std::string(parent);
}

}  // namespace tarnwick
