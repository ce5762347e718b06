// Confirming an exact passage in stored text and showing it: the test the
// exact collector runs on each candidate chunk, and the snippet of a hit
// (the passage between "<mark>" and "</mark>" with some context around it).
//
// Texts and passages are UTF-8; offsets are bytes. Line ends are compared
// after normalize_newlines, so the passage must already be normalised.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Characters kept before the passage in a snippet (one more is shown: the
// window starts at the 81st character before the passage).
inline constexpr size_t kExactContextChars = 80;
// Bytes kept after the passage, grown to the end of a cut character.
inline constexpr size_t kExactContextBytes = 80;

// The first offset in `text` (its line ends already normalised) where
// `needle` stands byte for byte (case-sensitive) on whole words: where its
// first character is a word character (quorlin::is_word_character), the
// character before the place is not one, and likewise after its end; a
// passage that begins or ends with another character asks nothing on that
// side. Every place the passage occurs is tried, so "he agreed" is found in
// "She agreed; he agreed" at the second. None for an empty needle.
std::optional<size_t> find_exact(std::string_view text, std::string_view needle);

// Whether `text` holds `needle` as find_exact finds it, after the text's
// line ends are normalised.
bool contains_exact(std::string_view text, std::string_view needle);

// The snippet HTML of the place find_exact finds in `text`: up to 81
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
