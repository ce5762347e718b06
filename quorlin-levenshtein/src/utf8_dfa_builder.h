// Assembles the byte table of a `LevenshteinDfa` from the parametric states
// of one query, expanding each character into its UTF-8 bytes. Used only
// during `build_query_dfa`.
//
// Every parametric index p owns four slots: 4p holds its DFA state, and
// 4p + 1, 4p + 2, 4p + 3 the states that read 1, 2 or 3 more continuation
// bytes before reaching it. Characters outside the query's alphabet go through
// those shared intermediate states to the default successor, whatever their
// length; alphabet characters get states of their own, shared by characters
// with common leading bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quorlin/levenshtein/dfa.h"

namespace quorlin::detail {

class Utf8DfaBuilder {
 public:
  explicit Utf8DfaBuilder(std::uint32_t max_num_states);

  // Gives parametric index `p` its distance and the successor `x` of every
  // character outside the alphabet. Following `add_transition` calls add to
  // this state.
  void set_state(std::uint32_t p, Distance distance, std::uint32_t default_successor);

  // Character `c` leads from the state last set to parametric index `y`.
  void add_transition(char32_t c, std::uint32_t y);

  // The finished automaton; its initial state is that of parametric index
  // `initial`.
  LevenshteinDfa into_dfa(std::uint32_t initial) &&;

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t get_or_allocate(std::uint32_t slot);
  std::uint32_t allocate();

  std::vector<std::uint32_t> index_;
  std::vector<LevenshteinDfa::Row> transitions_;
  std::vector<Distance> distances_;
  std::uint32_t num_states_ = 0;
  std::uint32_t max_num_states_;
  // The state last set, and its default intermediates for 0..3 bytes to come.
  std::uint32_t current_ = kNone;
  std::array<std::uint32_t, 4> current_defaults_{};
};

}  // namespace quorlin::detail
