/*
 * Finds a passage in a text only where its ends are not glued to neighbouring word characters, and
 * builds an HTML snippet around the first such match. Context before the match is counted in
 * characters and context after it in bytes; line breaks are collapsed to spaces and markup
 * characters are escaped. A text holding a carriage return is searched in a normalised copy.
 * contains_exact and exact_snippet both build the same SearchableText and call find_exact, so
 * exact_snippet's assertion holds for any text and passage for which contains_exact returned true.
 */
#include "tarnwick/search/exact_snippet.h"

#include <optional>

#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "tarnwick/search/query_text.h"

namespace tarnwick {

namespace {

// Tab counts with CR and LF, so any run of these becomes at most one space in a snippet.
bool is_line_break(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// UTF-8 bytes of the form 10xxxxxx continue a character and every other byte starts one, so
// counting the bytes that fail this test counts characters.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether the character that starts at `at` (< text.size()) belongs to a word.
bool word_at(std::string_view text, size_t at) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  return quorlin::is_word_character(quorlin::decode_utf8_char(data + at, data + text.size()).code);
}

// Whether the character that ends just before `at` (> 0) belongs to a word;
// bytes that form no character there (ill-formed text) do not.
bool word_before(std::string_view text, size_t at) {
  // Steps back at most three bytes over continuation bytes to reach a lead byte. Example: text "é"
  // (0xC3 0xA9) with at = 2 starts at 1, steps to 0, and decodes a 2-byte character whose length
  // matches at - start, so it is judged as a word character or not.
  size_t start = at - 1;
  while (start > 0 && at - start < 4 && is_continuation_byte(text[start])) --start;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const quorlin::Utf8Char c = quorlin::decode_utf8_char(data + start, data + at);
  return c.length == at - start && quorlin::is_word_character(c.code);
}

// The text the passage is looked for in: normalised only when it holds a
// carriage return, so that most texts are searched in place.
struct SearchableText {
  explicit SearchableText(std::string_view raw) {
    if (raw.find('\r') == std::string_view::npos) {
      text = raw;
    } else {
      normalized = normalize_newlines(raw);
      text = *normalized;
    }
  }
  // text may view normalized, so a copy would keep a view into the other object's string; copying
  // is therefore disabled.
  SearchableText(const SearchableText&) = delete;
  SearchableText& operator=(const SearchableText&) = delete;

  std::optional<std::string> normalized;
  std::string_view text;
};

}  // namespace

// A boundary is checked only on an end of the passage that is itself a word character. For "foo",
// a hit inside "food" is skipped, while a passage ending in "." may be followed by anything. The
// search resumes one byte after each rejected hit, so overlapping occurrences are still tried.
std::optional<size_t> find_exact(std::string_view text, std::string_view needle) {
  // An empty passage is reported as found nowhere, not as found at 0.
  if (needle.empty()) return std::nullopt;
  const bool word_first = word_at(needle, 0);
  const bool word_last = word_before(needle, needle.size());
  for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
    const size_t end = pos + needle.size();
    if (word_first && pos > 0 && word_before(text, pos)) continue;
    if (word_last && end < text.size() && word_at(text, end)) continue;
    return pos;
  }
  return std::nullopt;
}

bool contains_exact(std::string_view text, std::string_view needle) {
  SearchableText searchable(text);
  return find_exact(searchable.text, needle).has_value();
}

std::string exact_snippet(std::string_view raw, std::string_view needle) {
  SearchableText searchable(raw);
  const std::string_view text = searchable.text;
  const std::optional<size_t> found = find_exact(text, needle);
  QUORLIN_ASSERT_MSG(found.has_value(), "the text must contain the passage");
  const size_t pos = *found;
  const size_t end_of_match = pos + needle.size();

  // Walk back over character starts; the 81st one begins the window.
  size_t start = pos;
  size_t chars = 0;
  // The walk always ends on a lead byte or at 0, so the window never begins in the middle of a
  // character; a match near the text's start simply takes all that precedes it.
  while (start > 0 && chars <= kExactContextChars) {
    --start;
    if (!is_continuation_byte(text[start])) ++chars;
  }

  // The overflow test keeps stop from wrapping below the match when end_of_match is near the
  // largest size_t.
  size_t stop = end_of_match + kExactContextBytes < end_of_match ? text.size() : end_of_match + kExactContextBytes;
  // After clamping, stop is moved past continuation bytes so the trailing context ends on a
  // character boundary; it can run up to three bytes over kExactContextBytes.
  if (stop > text.size()) stop = text.size();
  while (stop < text.size() && is_continuation_byte(text[stop])) ++stop;

  std::string out;
  // Each piece is collapsed and escaped on its own, so the marks enclose exactly the match, and a
  // line break at a piece's edge is dropped rather than turned into a space.
  out += escape_html(collapse_line_breaks(text.substr(start, pos - start)));
  out += "<mark>";
  out += escape_html(collapse_line_breaks(text.substr(pos, needle.size())));
  out += "</mark>";
  out += escape_html(collapse_line_breaks(text.substr(end_of_match, stop - end_of_match)));
  return out;
}

// Breaks at the start and end vanish, and a run between kept characters becomes one space.
// Example: "\na\r\n\tb\n" gives "a b".
std::string collapse_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_break = false;
  for (char c : text) {
    if (is_line_break(c)) {
      pending_break = !out.empty();
      continue;
    }
    if (pending_break) out.push_back(' ');
    pending_break = false;
    out.push_back(c);
  }
  return out;
}

// Only &, < and > are replaced; quotes pass through unchanged. Because & is handled in the same
// single pass, the entities written here are never escaped again.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tarnwick
