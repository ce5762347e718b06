#include "fragment_candidate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "quorlin/tokenizer/lower_caser.h"
#include "quorlin/tokenizer/token_stream.h"

namespace quorlin::detail {
namespace {

// The UTF-8 forms of the characters with the Unicode White_Space property
// (PropList.txt; unchanged since Unicode 6.3 dropped U+180E): U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000. Stored text is valid UTF-8, so comparing bytes at
// either end of the text finds whole characters.
bool is_white_space_sequence(std::string_view seq) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(seq[i]); };
  switch (seq.size()) {
    case 1: return (byte(0) >= 0x09 && byte(0) <= 0x0D) || byte(0) == 0x20;
    case 2: return byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0);
    case 3:
      if (byte(0) == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80;
      if (byte(0) == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80;
      if (byte(0) != 0xE2) return false;
      if (byte(1) == 0x81) return byte(2) == 0x9F;
      return byte(1) == 0x80 && ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 || byte(2) == 0xA9 ||
                                 byte(2) == 0xAF);
    default: return false;
  }
}

size_t leading_white_space_len(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (is_white_space_sequence(text.substr(0, len))) return len;
  }
  return 0;
}

size_t trailing_white_space_len(std::string_view text) {
  for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    if (is_white_space_sequence(text.substr(text.size() - len))) return len;
  }
  return 0;
}

// True when the eight bytes are ASCII without capitals. Below 0x80, adding
// 0x3F sets a byte's top bit from 'A' up and adding 0x25 from past 'Z',
// with no carry into the next byte.
bool is_lower_ascii_word(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x80 * kOnes;
  if ((word & kTops) != 0) return false;
  const uint64_t from_a = (word + 0x3F * kOnes) & kTops;
  const uint64_t past_z = (word + 0x25 * kOnes) & kTops;
  return (from_a & ~past_z) == 0;
}

// True when lower-casing would leave `text` unchanged because it is ASCII
// without capitals. A word at a time (zero bytes pass): a loop over the
// bytes of every token took a tenth of the snippet's time.
bool is_lower_ascii(std::string_view text) {
  return read_words(text, [](uint64_t word) { return is_lower_ascii_word(word); });
}

bool is_better(const FragmentCandidate& a, const FragmentCandidate& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.start_offset != b.start_offset) return a.start_offset < b.start_offset;
  return a.stop_offset < b.stop_offset;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (const size_t len = leading_white_space_len(text)) text.remove_prefix(len);
  while (const size_t len = trailing_white_space_len(text)) text.remove_suffix(len);
  return text;
}

std::string field_text(const Document& doc, Field field) {
  std::string text;
  for (const FieldValue& field_value : doc) {
    if (field_value.field != field) continue;
    if (const std::string* value = field_value.value.as_str()) {
      text.push_back(' ');
      text.append(*value);
    }
  }
  // In place: a chunk's body can be a megabyte, and the leading space is
  // always there to trim.
  const std::string_view trimmed = trim_white_space(text);
  const size_t lead = static_cast<size_t>(trimmed.data() - text.data());
  text.resize(lead + trimmed.size());
  text.erase(0, lead);
  return text;
}

TermScoreLookup::TermScoreLookup(const SnippetTermScores& terms) {
  size_t capacity = 2;
  while (capacity < 2 * terms.size()) capacity *= 2;
  slots_.resize(capacity);
  mask_ = capacity - 1;
  for (const auto& [text, score] : terms) {
    min_len_ = std::min(min_len_, text.size());
    max_len_ = std::max(max_len_, text.size());
    if (text.empty()) {
      empty_score_ = score;
      continue;
    }
    starts_.set(start_of(text));
    const uint64_t hash = hash_of(text);
    size_t slot = hash & mask_;
    while (slots_[slot].len != kFree) slot = (slot + 1) & mask_;
    // The map's texts are distinct, so no slot holds this one already.
    slots_[slot] = Slot{.hash = hash, .offset = chars_.size(), .len = static_cast<uint32_t>(text.size()), .score = score};
    chars_.append(text);
  }
}

std::string_view field_text_view(const Document& doc, Field field, std::string& joined) {
  const std::string* only = nullptr;
  for (const FieldValue& field_value : doc) {
    if (field_value.field != field) continue;
    if (const std::string* value = field_value.value.as_str()) {
      if (only != nullptr) {
        joined = field_text(doc, field);
        return joined;
      }
      only = value;
    }
  }
  // The space field_text puts first is white space and always trimmed.
  return only == nullptr ? std::string_view() : trim_white_space(*only);
}

std::vector<FragmentCandidate> search_fragments(TextAnalyzer& analyzer, std::string_view text,
                                                const SnippetTermScores& terms, size_t max_num_chars) {
  return search_fragments(analyzer, text, TermScoreLookup(terms), max_num_chars);
}

namespace {

// The fragments of search_fragments, handed to `close` in text order as they
// are closed (only those scoring above 0); `close` may take the fragment's
// highlights, whose buffer is reused for the next fragment.
template <class Close>
void walk_fragments(TextAnalyzer& analyzer, std::string_view text, const TermScoreLookup& terms,
                    size_t max_num_chars, Close close) {
  FragmentCandidate current;
  std::string lowered;
  std::string scratch;

  const std::unique_ptr<TokenStream> stream = analyzer.token_stream(text);
  // One call per token into this loop body, the analyzer's own steps
  // inlined in its stream, instead of two virtual calls per token.
  stream->process([&](const Token& token) {
    // Offsets come from our analyzers and lie inside the text; the clamps
    // only keep a faulty analyzer from making us cut outside it.
    const size_t to = static_cast<size_t>(std::min<uint64_t>(token.offset_to, text.size()));
    const size_t from = static_cast<size_t>(std::min<uint64_t>(token.offset_from, to));
    if (to > current.start_offset && to - current.start_offset > max_num_chars) {
      if (current.score > 0.0f) close(current);
      current.score = 0.0f;
      current.start_offset = from;
      current.stop_offset = from;
      current.highlighted.clear();
    }
    current.stop_offset = to;
    if (!terms.may_hold_lowered(token.text)) return;
    // Most analyzers lower-case already: look such tokens up as they are.
    std::string_view key = token.text;
    if (!is_lower_ascii(key)) {
      lowered.assign(key);
      to_lower_case(lowered, scratch);
      key = lowered;
    }
    if (const float* score = terms.find_lowered(token.text, key)) {
      current.score += *score;
      current.highlighted.push_back({from, to});
    }
  });
  if (current.score > 0.0f) close(current);
}

}  // namespace

std::vector<FragmentCandidate> search_fragments(TextAnalyzer& analyzer, std::string_view text,
                                                const TermScoreLookup& terms, size_t max_num_chars) {
  std::vector<FragmentCandidate> candidates;
  walk_fragments(analyzer, text, terms, max_num_chars,
                 [&candidates](FragmentCandidate& closed) { candidates.push_back(closed); });
  return candidates;
}

Snippet best_fragment(TextAnalyzer& analyzer, std::string_view text, const TermScoreLookup& terms,
                      size_t max_num_chars) {
  // Only the best so far is kept, its highlights swapped with those of the
  // fragment that beats it: a vector of every fragment, each with its own
  // highlights, cost an allocation per fragment.
  std::optional<FragmentCandidate> best;
  walk_fragments(analyzer, text, terms, max_num_chars, [&best](FragmentCandidate& closed) {
    if (!best) {
      best.emplace(closed);
    } else if (is_better(closed, *best)) {
      std::swap(*best, closed);
    }
  });
  if (!best) return Snippet();
  return select_best_fragment_combination(std::span<const FragmentCandidate>(&*best, 1), text);
}

Snippet select_best_fragment_combination(std::span<const FragmentCandidate> candidates, std::string_view text) {
  const FragmentCandidate* best = nullptr;
  for (const FragmentCandidate& candidate : candidates) {
    if (best == nullptr || is_better(candidate, *best)) best = &candidate;
  }
  if (best == nullptr) return Snippet();

  const size_t start = std::min(best->start_offset, text.size());
  const size_t stop = std::clamp(best->stop_offset, start, text.size());
  std::vector<HighlightRange> highlighted;
  highlighted.reserve(best->highlighted.size());
  for (const HighlightRange& range : best->highlighted) {
    highlighted.push_back({std::clamp(range.start, start, stop) - start, std::clamp(range.end, start, stop) - start});
  }
  return Snippet(std::string(text.substr(start, stop - start)), std::move(highlighted));
}

}  // namespace quorlin::detail
