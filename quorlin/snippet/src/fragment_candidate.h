// FragmentCandidate: one scored passage of a text, and the search and the
// choice of the best one that SnippetGenerator runs for each hit.
// Plain values and pure functions; not synchronised.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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

// field_text without a copy when the field has at most one text value (a
// chunk's body is one value of up to a megabyte): a view of that value,
// trimmed; else field_text kept in `joined`. The view lives as long as
// `doc` and `joined`.
std::string_view field_text_view(const Document& doc, Field field, std::string& joined);

// `text` without the Unicode White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Hands `text` to `visit` as little-endian 64-bit words until it returns
// false: whole words, then the last 8 bytes (overlapping the word before);
// a text under 8 bytes as its first and last 4 bytes, or under 4 as its
// first, middle and last bytes, zeros above. Every byte is read and texts
// of one length give distinct words; no copy of a variable length, which
// stalled the load that followed it. Returns whether every call did.
template <class Visit>
[[gnu::always_inline]] inline bool read_words(std::string_view text, Visit visit) {
  const char* const p = text.data();
  const size_t n = text.size();
  uint64_t word = 0;
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) {
      std::memcpy(&word, p + at, 8);
      if (!visit(word)) return false;
    }
    std::memcpy(&word, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    word = head | (uint64_t{tail} << 32);
  } else if (n > 0) {
    word = static_cast<uint8_t>(p[0]) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
           (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
  } else {
    return true;
  }
  return visit(word);
}

// The scored terms in a form quick to probe with every token of a text.
// Most tokens are no term: their length and first two bytes turn them away
// before any hashing, and the rest cost one hash and, mostly, one probe of
// an open-addressed table (a keyword search's fuzzy words give thousands of
// terms, which pass the first checks often). Immutable once built.
class TermScoreLookup {
 public:
  explicit TermScoreLookup(const SnippetTermScores& terms);

  // False when lower-casing `token` cannot give a term, told from its
  // first two bytes when they are ASCII (lower-casing maps ASCII to ASCII,
  // one byte each): most tokens of a text are turned away before their
  // bytes are checked for capitals.
  bool may_hold_lowered(std::string_view token) const {
    if (token.empty()) return empty_score_.has_value();
    const auto first = static_cast<unsigned char>(token[0]);
    const auto second = token.size() > 1 ? static_cast<unsigned char>(token[1]) : 0U;
    if (first >= 0x80 || second >= 0x80) return true;
    return starts_.test((size_t{ascii_lower(first)} << 8) | ascii_lower(second));
  }

  // The score of the term `key`; null when it is none.
  const float* find(std::string_view key) const {
    if (!key.empty() && !starts_.test(start_of(key))) return nullptr;
    return find_past_start(key);
  }

  // The score of the term that lower-cased `token` gives; null when it is
  // none. `lowered` is `token` lower-cased by the caller when it has a
  // capital or a byte above 0x7F, else `token` itself.
  // Precondition: may_hold_lowered(token).
  const float* find_lowered(std::string_view token, std::string_view lowered) const {
    const bool ascii_start = !token.empty() && static_cast<unsigned char>(token[0]) < 0x80 &&
                             (token.size() == 1 || static_cast<unsigned char>(token[1]) < 0x80);
    // may_hold_lowered has checked the start of `lowered` then.
    return ascii_start ? find_past_start(lowered) : find(lowered);
  }

 private:
  static unsigned ascii_lower(unsigned byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

  const float* find_past_start(std::string_view key) const {
    if (key.size() < min_len_ || key.size() > max_len_) return nullptr;
    if (key.empty()) return empty_score_ ? &*empty_score_ : nullptr;
    const uint64_t hash = hash_of(key);
    for (size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
      const Slot& entry = slots_[slot];
      if (entry.len == kFree) return nullptr;
      if (entry.hash == hash && entry.len == key.size() &&
          std::memcmp(chars_.data() + entry.offset, key.data(), key.size()) == 0)
        return &entry.score;
    }
  }

  static constexpr uint32_t kFree = std::numeric_limits<uint32_t>::max();

  struct Slot {
    uint64_t hash = 0;
    size_t offset = 0;  // of the text in chars_
    uint32_t len = kFree;
    float score = 0.0f;
  };

  // The first two bytes (the first and 0 for one-byte keys) as a bit index.
  static size_t start_of(std::string_view key) {
    const auto first = static_cast<unsigned char>(key[0]);
    const auto second = key.size() > 1 ? static_cast<unsigned char>(key[1]) : 0U;
    return (size_t{first} << 8) | second;
  }

  // A multiply-and-fold hash over the key's words (read_words): a call and
  // a division per token made a third of the search's time with 4,000
  // terms.
  static uint64_t hash_of(std::string_view key) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    uint64_t hash = key.size() * kMul;
    read_words(key, [&hash](uint64_t word) {
      hash = (hash ^ word) * kMul;
      hash ^= hash >> 29;
      return true;
    });
    return hash ^ (hash >> 32);
  }

  std::string chars_;       // every term's text, one after the other
  std::vector<Slot> slots_;  // a power of two, at most half full
  size_t mask_ = 0;
  std::optional<float> empty_score_;
  std::bitset<65536> starts_;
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

// The snippet of select_best_fragment_combination over search_fragments,
// without keeping every fragment.
Snippet best_fragment(TextAnalyzer& analyzer, std::string_view text, const TermScoreLookup& terms,
                      size_t max_num_chars);

// The best candidate (highest score, then smallest start, then smallest
// stop) cut out of `text`, its highlights made relative to its start; the
// empty snippet when there is no candidate.
// Precondition: the candidates' offsets lie inside `text`.
Snippet select_best_fragment_combination(std::span<const FragmentCandidate> candidates, std::string_view text);

}  // namespace quorlin::detail
