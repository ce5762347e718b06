/*
 * Renders a Snippet as HTML. The fragment is escaped, and each highlighted range is checked
 * against the fragment, merged with any range that overlaps it, and wrapped in the snippet's
 * prefix and postfix.
 */
#include "quorlin/snippet/snippet.h"

#include <algorithm>
#include <cstdint>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// A UTF-8 continuation byte is never the first byte of a character.
bool is_char_boundary(std::string_view text, size_t pos) {
  // The end of the text counts as a boundary, so a range may end there; continuation bytes have
  // the form 10xxxxxx.
  return pos == text.size() || (static_cast<uint8_t>(text[pos]) & 0xC0) != 0x80;
}

// `previous_start` is the start of the range before, not the end of a merged range, so overlapping
// ranges pass the order check.
void check_range(std::string_view fragment, const HighlightRange& range, size_t previous_start) {
  QUORLIN_ASSERT_MSG(range.start <= range.end && range.end <= fragment.size(),
                     "highlighted range outside its fragment");
  QUORLIN_ASSERT_MSG(range.start >= previous_start, "highlighted ranges out of order");
  QUORLIN_ASSERT_MSG(is_char_boundary(fragment, range.start) && is_char_boundary(fragment, range.end),
                     "highlighted range off a character boundary");
}

}  // namespace

void append_html_escaped(std::string& out, std::string_view text) {
  size_t copied = 0;
  // Each run of plain bytes is copied with one append, and each special byte is replaced by its
  // entity: "a<b" gives "a", "&lt;", "b".
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&#x27;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(entity);
    copied = i + 1;
  }
  out.append(text.substr(copied));
}

std::string Snippet::to_html() const {
  const std::string_view fragment = fragment_;
  std::string html;
  // Only a guess at the size, since escaping can make the text longer.
  html.reserve(fragment.size() + highlighted_.size() * (prefix_.size() + postfix_.size()));
  size_t position = 0;
  auto emit = [&](HighlightRange range) {
    append_html_escaped(html, fragment.substr(position, range.start - position));
    html.append(prefix_);
    append_html_escaped(html, fragment.substr(range.start, range.end - range.start));
    html.append(postfix_);
    position = range.end;
  };

  if (!highlighted_.empty()) {
    HighlightRange current = highlighted_.front();
    check_range(fragment, current, 0);
    for (size_t i = 1; i < highlighted_.size(); ++i) {
      const HighlightRange& next = highlighted_[i];
      check_range(fragment, next, highlighted_[i - 1].start);
      // A range that starts before the current one ends is merged into it, so {0,8} then {4,8}
      // gives one {0,8}. Ranges that only touch, such as {0,2} and {2,4}, are wrapped separately.
      if (next.start < current.end) {
        current.end = std::max(current.end, next.end);
      } else {
        emit(current);
        current = next;
      }
    }
    emit(current);
  }
  // What follows the last range, or the whole fragment when there are no ranges.
  append_html_escaped(html, fragment.substr(position));
  return html;
}

}  // namespace quorlin
