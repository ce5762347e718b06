// The text of an HTML page: tags dropped, white space collapsed.
//
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Drops every character from a "<" to the next ">" (both included; a "<"
// never closed drops the rest), then splits what remains at runs of Unicode
// White_Space characters and joins the non-empty pieces with one space.
// Comments, scripts and references get no special treatment. `html` must
// be valid UTF-8.
std::string html_to_text(std::string_view html);

}  // namespace tarnwick
