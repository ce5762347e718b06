// The text of an HTML page as a browser shows it: tags dropped, character
// references decoded, the words on either side of a block boundary kept
// apart, scripts and style sheets left out, white space collapsed.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Drops every character from a "<" to the next ">" (both included; a "<"
// never closed drops the rest). The tags of block elements, <br> and table
// cells stand for a line break; the content of script, style and template
// elements is dropped up to their end tag. Numeric and named character
// references are decoded as a browser decodes them in text (invalid code
// points become U+FFFD; an "&" that starts no reference stays). What
// remains is split at runs of Unicode White_Space characters and the
// non-empty pieces are joined with one space. `html` must be valid UTF-8;
// so is the result.
std::string html_to_text(std::string_view html);

}  // namespace tarnwick
