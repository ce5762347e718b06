// The tables behind character references in HTML text: the HTML5 named
// references and the replacements of numeric references (NUL, CR and the
// windows-1252 code points 0x80 to 0x9F). Generated into html_entities.cpp
// by src/indexing/tools/gen_html_entities.py; constant data, thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::detail {

struct HtmlEntity {
  std::string_view name;  // without the "&"; with its ";" where written so
  std::string_view text;  // UTF-8, one or two code points
};

struct NumericReplacement {
  uint32_t code;
  std::string_view text;  // UTF-8
};

// Sorted by name in byte order; the legacy names appear both with and
// without their ";". No reference decodes to more than 6 bytes for every 5
// written ("&nLt;"); a number never grows.
std::span<const HtmlEntity> html_named_references();

// Sorted by code.
std::span<const NumericReplacement> html_numeric_replacements();

}  // namespace tarnwick::detail
