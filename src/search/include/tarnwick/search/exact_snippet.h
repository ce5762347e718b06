// Confirming an exact passage in stored text and showing it: the test the
// exact collector runs on each candidate chunk, and the snippet of a hit
// (the passage between "<mark>" and "</mark>" with some context around it).
//
// Texts and passages are UTF-8; offsets are bytes. Line ends are compared
// after normalize_newlines, so the passage must already be normalised.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// Characters kept before the passage in a snippet (one more is shown: the
// window starts at the 81st character before the passage).
inline constexpr size_t kExactContextChars = 80;
// Bytes kept after the passage, grown to the end of a cut character.
inline constexpr size_t kExactContextBytes = 80;

// Whether `text` holds `needle` byte for byte (case-sensitive), after its
// line ends are normalised. An empty needle never matches.
bool contains_exact(std::string_view text, std::string_view needle);

// The snippet HTML of the first occurrence of `needle` in `text`: up to 81
// characters before it, the passage in "<mark>" and "</mark>", up to 80
// bytes after it (to a character boundary). Each of the three parts has its
// tab / line-feed / carriage-return runs collapsed and its & < > escaped.
// Precondition: contains_exact(text, needle).
std::string exact_snippet(std::string_view text, std::string_view needle);

// `text` with every run of tabs, line feeds and carriage returns between
// two other characters turned into one space; runs at either end dropped.
std::string collapse_line_breaks(std::string_view text);

// `text` with "&", "<" and ">" written as entities; quotes stay.
std::string escape_html(std::string_view text);

}  // namespace tarnwick
