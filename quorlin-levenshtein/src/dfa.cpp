/*
 * Runs a finished byte automaton: starting from the initial state, each key byte moves to the next
 * state through `transition`, and the distance of the state reached after the last byte is the
 * result.
 */
#include "quorlin/levenshtein/dfa.h"

#include <utility>

namespace quorlin {

LevenshteinDfa::LevenshteinDfa(std::vector<Row> transitions, std::vector<Distance> distances,
                               std::uint32_t initial_state)
    : transitions_(std::move(transitions)),
      distances_(std::move(distances)),
      initial_state_(initial_state) {
  QUORLIN_ASSERT(transitions_.size() == distances_.size());
  QUORLIN_ASSERT(initial_state_ < transitions_.size());
}

Distance LevenshteinDfa::eval(std::string_view key) const {
  std::uint32_t state = initial_state_;
  // Bytes are cast to unsigned so 0x80 to 0xFF stay positive row indices.
  for (char c : key) state = transition(state, static_cast<std::uint8_t>(c));
  return distance(state);
}

}  // namespace quorlin
