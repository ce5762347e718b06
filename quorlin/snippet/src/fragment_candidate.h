// FragmentCandidate: one scored passage of a text, and the search and the
// choice of the best one that SnippetGenerator runs for each hit.
// Plain values and pure functions; not synchronised.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/snippet/snippet.h"
#include "quorlin/snippet/snippet_generator.h"
#include "quorlin/tokenizer/text_analyzer.h"

namespace quorlin::detail {

struct FragmentCandidate {
  float score = 0.0f;  // the sum of the scores of its highlighted tokens, in token order
  size_t start_offset = 0;
  size_t stop_offset = 0;
  std::vector<HighlightRange> highlighted;  // into the whole text, in token order

  friend bool operator==(const FragmentCandidate&, const FragmentCandidate&) = default;
};

// The text values of `field` in `doc`, each after one space, with Unicode
// white space trimmed from both ends of the whole.
std::string field_text(const Document& doc, Field field);

// `text` without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Runs `analyzer` over `text` and returns, in text order, the fragments that
// score above 0. A fragment is closed before the token whose end would put
// it more than `max_num_chars` bytes past the fragment's start; that token
// starts the next one. The first fragment starts at byte 0.
std::vector<FragmentCandidate> search_fragments(TextAnalyzer& analyzer, std::string_view text,
                                                const SnippetTermScores& terms, size_t max_num_chars);

// The best candidate (highest score, then smallest start, then smallest
// stop) cut out of `text`, its highlights made relative to its start; the
// empty snippet when there is no candidate.
// Precondition: the candidates' offsets lie inside `text`.
Snippet select_best_fragment_combination(std::span<const FragmentCandidate> candidates, std::string_view text);

}  // namespace quorlin::detail
