// FragmentCandidate: one scored passage of a text, and the search and the
// choice of the best one that SnippetGenerator runs for each hit.
// Plain values and pure functions; not synchronised.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// field_text without a copy when the field has at most one text value (a
// chunk's body is one value of up to a megabyte): a view of that value,
// trimmed; else field_text kept in `joined`. The view lives as long as
// `doc` and `joined`.
std::string_view field_text_view(const Document& doc, Field field, std::string& joined);

// `text` without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// The scored terms in a form quick to probe with every token of a text.
// Most tokens are no term: their length and first byte turn them away
// before any hashing, and the rest cost one hash instead of a walk down a
// tree of string compares (a keyword search's fuzzy words give hundreds of
// terms). Immutable once built.
class TermScoreLookup {
 public:
  explicit TermScoreLookup(const SnippetTermScores& terms);

  // The score of the term `key`; null when it is none.
  const float* find(std::string_view key) const {
    if (key.size() < min_len_ || key.size() > max_len_) return nullptr;
    if (!key.empty() && !first_bytes_.test(static_cast<unsigned char>(key.front()))) return nullptr;
    const auto found = scores_.find(key);
    return found == scores_.end() ? nullptr : &found->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::unordered_map<std::string, float, Hash, std::equal_to<>> scores_;
  std::bitset<256> first_bytes_;
  // With no term, min above max: every key is turned away.
  size_t min_len_ = std::numeric_limits<size_t>::max();
  size_t max_len_ = 0;
};

// Runs `analyzer` over `text` and returns, in text order, the fragments that
// score above 0. A fragment is closed before the token whose end would put
// it more than `max_num_chars` bytes past the fragment's start; that token
// starts the next one. The first fragment starts at byte 0.
std::vector<FragmentCandidate> search_fragments(TextAnalyzer& analyzer, std::string_view text,
                                                const TermScoreLookup& terms, size_t max_num_chars);
// The same over the terms as the generator keeps them.
std::vector<FragmentCandidate> search_fragments(TextAnalyzer& analyzer, std::string_view text,
                                                const SnippetTermScores& terms, size_t max_num_chars);

// The best candidate (highest score, then smallest start, then smallest
// stop) cut out of `text`, its highlights made relative to its start; the
// empty snippet when there is no candidate.
// Precondition: the candidates' offsets lie inside `text`.
Snippet select_best_fragment_combination(std::span<const FragmentCandidate> candidates, std::string_view text);

}  // namespace quorlin::detail
