#include "quorlin/common/debug_form.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace quorlin {
namespace {

// Printable as the diagnostic form means it: every assigned character except
// control, format, surrogate, private-use and separator characters; the plain
// space is printable.
bool is_printable(UChar32 c) {
  // Only U+0020 is exempt, so other space separators such as the no-break space U+00A0 are
  // escaped.
  if (c == 0x20) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // For an ill-formed sequence, U8_NEXT gives a negative code point and moves i past it. Each
    // byte from start to i is then written on its own, so a lone 0xFF byte becomes \x{ff}.
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", bytes[k]);
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
    } else {
      // Printable characters are copied as their original bytes rather than re-encoded.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  // A present value is wrapped as Some("…") with the text escaped; an absent one is the bare word
  // None.
  return "Some(" + debug_quoted(*text) + ")";
}

// The record name is written at once, and every field call appends after it.
DebugRecord::DebugRecord(std::string& out, std::string_view name) : out_(out) { out_.append(name); }

DebugRecord& DebugRecord::field(std::string_view name, std::string_view value_form) {
  // The first field opens with " { " and later ones with ", ", giving for example IoError {
  // io_error: …, filepath: "…" }.
  out_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  out_.append(name);
  out_ += ": ";
  out_.append(value_form);
  return *this;
}

// A record with no fields stays as the bare name, without braces.
void DebugRecord::finish() { out_ += has_fields_ ? " }" : ""; }

}  // namespace quorlin
