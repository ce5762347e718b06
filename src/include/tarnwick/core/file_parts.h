// The marks in the file_stamp field that tell how files' texts are stored.
//
// Besides its stamp ("path\0fingerprint"), every document the indexing job
// writes holds kMarkedDocument, and each chunk document of a file of
// several chunks holds parts_mark of its path. A segment all of whose
// documents hold the first names its files of several chunks by the
// second, so a search finds them without walking its paths; a segment with
// documents of an older writer has no such list and is walked. Neither mark
// holds a NUL, as every stamp does, so the stamp map passes over them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr std::string_view kMarkedDocument = "parts-marked";
inline constexpr std::string_view kPartsMarkPrefix = "parts:";
// The first value after every parts mark, for a range that ends them.
inline constexpr std::string_view kPartsMarkEnd = "parts;";

// `path_text` is the document's file_path value.
inline std::string parts_mark(std::string_view path_text) {
  std::string mark(kPartsMarkPrefix);
  mark += path_text;
  return mark;
}

}  // namespace tarnwick
