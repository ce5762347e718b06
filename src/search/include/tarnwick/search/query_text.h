// Query text preparation: one form for line breaks, and the cutting of a
// keyword query into keywords.
//
// The search run applies both before it builds any query; the exact
// collector normalises stored text the same way so that a passage matches
// whatever line ends the document and the query were written with.
// Pure functions over UTF-8 text; thread-safe; never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// `text` with each carriage return + line feed pair and each lone carriage
// return turned into one line feed; everything else copied.
std::string normalize_newlines(std::string_view text);

// The keywords of `query`, in order: texts between unescaped double quotes
// (white space does not separate keywords), trimmed of Unicode white space,
// empty ones dropped. A backslash escapes a double quote or a backslash;
// before any other character, or last, it stays as it is.
std::vector<std::string> split_keywords(std::string_view query);

}  // namespace tarnwick
