// The parametric (universal) Levenshtein automaton of one largest distance n
// (0, 1 or 2) and one transposition choice, and its specialisation to a query
// text as a `LevenshteinDfa` over UTF-8 bytes.
//
// Building a `LevenshteinDfaBuilder` is the costly stage and depends only on
// (n, transposition): the fuzzy term query takes it from `shared`, which builds
// each of the six builders once per process. Specialisation (`build_dfa`,
// `build_prefix_dfa`) is cheap and done once per query.
//
// Thread-safety: a builder is immutable once constructed; all its const
// operations may run concurrently. `shared` is safe to call from any thread.
//
// Distances count Unicode characters: an insertion, deletion or substitution
// of one character costs 1, and with `transposition_cost_one` so does a swap
// of two adjacent characters (optimal string alignment: each character takes
// part in at most one edit).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quorlin/levenshtein/dfa.h"

namespace quorlin {

// One entry of the parametric transition table.
struct ParametricTransition {
  std::uint32_t destination = 0;  // normalised multistate id
  std::uint32_t shift = 0;        // advance of the base offset in the query

  friend bool operator==(const ParametricTransition&, const ParametricTransition&) = default;
};

class LevenshteinDfaBuilder {
 public:
  // Builds the parametric automaton. Precondition: max_distance <= 2 (a broken
  // invariant otherwise; the fuzzy query refuses larger distances first).
  LevenshteinDfaBuilder(std::uint8_t max_distance, bool transposition_cost_one);

  // The process-wide builder of (max_distance, transposition_cost_one), built
  // on first use; concurrent first callers wait and then share it. The
  // reference stays valid until the process ends. Precondition as above.
  static const LevenshteinDfaBuilder& shared(std::uint8_t max_distance,
                                             bool transposition_cost_one);

  // The automaton accepting exactly the texts within max_distance edits of
  // `text`; each state reports the distance reached. `text` should be UTF-8:
  // each ill-formed byte sequence in it stands for one U+FFFD character.
  [[nodiscard]] LevenshteinDfa build_dfa(std::string_view text) const;

  // As `build_dfa`, but once the key read so far is within max_distance of the
  // whole of `text`, and no shorter part of `text` is closer to it, every
  // continuation of the key is accepted at that distance.
  [[nodiscard]] LevenshteinDfa build_prefix_dfa(std::string_view text) const;

  // `build_dfa` when `prefix` is false, `build_prefix_dfa` otherwise.
  [[nodiscard]] LevenshteinDfa build_query_dfa(std::string_view text, bool prefix) const;

  std::uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  // 2n + 1: the window of query characters a multistate looks at.
  std::uint32_t diameter() const { return diameter_; }
  // 2^diameter: the number of characteristic vectors.
  std::uint32_t transition_stride() const { return transition_stride_; }
  // Number of multistates, the empty one (id 0) included.
  std::uint32_t num_multistates() const {
    return static_cast<std::uint32_t>(distance_table_.size() / diameter_);
  }

  // Distance reached by `multistate` when `remaining` (< diameter) query
  // characters follow its base offset; max_distance + 1 when beyond it.
  std::uint8_t distance(std::uint32_t multistate, std::uint32_t remaining) const {
    QUORLIN_ASSERT(multistate < num_multistates() && remaining < diameter_);
    return distance_table_[std::size_t{multistate} * diameter_ + remaining];
  }

  // Destination of `multistate` on characteristic vector `chi` (< stride).
  ParametricTransition transition(std::uint32_t multistate, std::uint32_t chi) const {
    QUORLIN_ASSERT(multistate < num_multistates() && chi < transition_stride_);
    return transition_table_[std::size_t{multistate} * transition_stride_ + chi];
  }

 private:
  std::vector<std::uint8_t> distance_table_;
  std::vector<ParametricTransition> transition_table_;
  std::uint32_t transition_stride_;
  std::uint32_t diameter_;
  std::uint8_t max_distance_;
  bool transposition_cost_one_;
};

}  // namespace quorlin
