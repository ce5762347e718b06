// The closure of the parametric Levenshtein automaton for one (distance,
// transposition) pair: every reachable multistate, numbered in order of first
// appearance, with its transitions and distance row.
#pragma once

#include <cstdint>
#include <vector>

#include "multi_state.h"
#include "quorlin/levenshtein/parametric_dfa.h"

namespace quorlin::detail {

struct ParametricTables {
  // By id: 0 is the empty multistate, 1 is {(0, 0, no transpose)}.
  std::vector<MultiState> multistates;
  // transition_stride entries per multistate, indexed by characteristic vector.
  std::vector<ParametricTransition> transitions;
  // diameter entries per multistate: entry k is the distance reached when k
  // query characters remain after the base offset, or n + 1 beyond n.
  std::vector<std::uint8_t> distances;
};

// Precondition: max_distance <= 2.
ParametricTables compute_parametric_tables(std::uint8_t max_distance, bool transposition_cost_one);

}  // namespace quorlin::detail
