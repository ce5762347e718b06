// Snippet: a short passage of a document's text with the bytes to highlight.
//
// SnippetGenerator::snippet_from_doc builds one per search hit; the search
// service turns it into HTML with to_html and shows it under the hit. The
// empty snippet (no passage was worth showing) has no fragment, no
// highlights and no markers, and renders as the empty text.
// A plain value type; not synchronised.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorlin {

// Bytes [start, end) of a snippet's fragment.
struct HighlightRange {
  size_t start = 0;
  size_t end = 0;

  friend bool operator==(const HighlightRange&, const HighlightRange&) = default;
};

class Snippet {
 public:
  // The marker pair of a non-empty snippet.
  static constexpr std::string_view kDefaultPrefix = "<b>";
  static constexpr std::string_view kDefaultPostfix = "</b>";

  // The empty snippet.
  Snippet() = default;
  // A fragment with its highlights, marked with "<b>" and "</b>".
  Snippet(std::string fragment, std::vector<HighlightRange> highlighted)
      : fragment_(std::move(fragment)),
        highlighted_(std::move(highlighted)),
        prefix_(kDefaultPrefix),
        postfix_(kDefaultPostfix) {}

  const std::string& fragment() const { return fragment_; }
  // In ascending order of start; ranges may overlap, touch or repeat.
  const std::vector<HighlightRange>& highlighted() const { return highlighted_; }
  const std::string& highlight_prefix() const { return prefix_; }
  const std::string& highlight_postfix() const { return postfix_; }
  bool is_empty() const { return fragment_.empty(); }

  // Replaces the markers that to_html writes around highlights (written as
  // they are, not escaped).
  void set_prefix_postfix(std::string prefix, std::string postfix) {
    prefix_ = std::move(prefix);
    postfix_ = std::move(postfix);
  }

  // The fragment as HTML: the text escaped (& < > " ' become entities,
  // everything else is copied), each run of highlighted bytes between the
  // prefix and the postfix. Overlapping ranges are merged into one run;
  // ranges that only touch stay two runs.
  // Precondition: every range lies inside the fragment, on character
  // boundaries, with start <= end, and the ranges come in ascending order of
  // start (always true of a snippet from snippet_from_doc); a range that
  // breaks this panics.
  std::string to_html() const;

  friend bool operator==(const Snippet&, const Snippet&) = default;

 private:
  std::string fragment_;
  std::vector<HighlightRange> highlighted_;
  std::string prefix_;
  std::string postfix_;
};

// Appends `text` with the five HTML-special characters replaced by their
// entities ("&quot;", "&amp;", "&#x27;", "&lt;", "&gt;").
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace quorlin
