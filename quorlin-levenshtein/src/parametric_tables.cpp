/*
 * Explores every multistate reachable from the initial one by stepping each multistate, in id
 * order, on every characteristic vector. New multistates get the next id as they appear. Each
 * multistate's distance row is derived at the end.
 */
#include "parametric_tables.h"

#include <algorithm>
#include <unordered_map>

#include "quorlin/common/panic.h"

namespace quorlin::detail {
namespace {

// Gives ids in order of first appearance; only the order fixes the ids.
class MultiStateIndex {
 public:
  std::uint32_t get_or_allocate(const MultiState& m, std::vector<MultiState>& by_id) {
    // The new id is the current count, which is the position `push_back` gives the multistate.
    auto [it, inserted] = ids_.try_emplace(m, static_cast<std::uint32_t>(by_id.size()));
    if (inserted) by_id.push_back(m);
    return it->second;
  }

 private:
  std::unordered_map<MultiState, std::uint32_t, MultiStateHash> ids_;
};

}  // namespace

ParametricTables compute_parametric_tables(std::uint8_t max_distance, bool transposition_cost_one) {
  QUORLIN_ASSERT(max_distance <= 2);
  const std::uint32_t n = max_distance;
  const std::uint32_t diameter = 2 * n + 1;
  const std::uint32_t stride = 1U << diameter;

  ParametricTables tables;
  MultiStateIndex index;
  index.get_or_allocate(MultiState{}, tables.multistates);
  MultiState initial;
  initial.add({0, 0, false});
  index.get_or_allocate(initial, tables.multistates);

  // New multistates are appended while we walk, and processed in turn.
  for (std::uint32_t id = 0; id < tables.multistates.size(); ++id) {
    for (std::uint32_t chi = 0; chi < stride; ++chi) {
      StepResult r = step(tables.multistates[id], chi, max_distance, transposition_cost_one);
      const std::uint32_t dest = index.get_or_allocate(r.destination, tables.multistates);
      tables.transitions.push_back({dest, r.shift});
    }
  }

  tables.distances.reserve(tables.multistates.size() * diameter);
  for (const MultiState& m : tables.multistates) {
    for (std::uint32_t k = 0; k < diameter; ++k) {
      std::uint32_t best = n + 1;
      for (const NfaState& s : m.states()) {
        // A position's distance to the end is its edits plus its gap to k. For example,
        // {(0,1),(2,1)} with n = 1 and k = 2 gives 3 and 1, so the entry is 1.
        const std::uint32_t delta = k > s.offset ? k - s.offset : s.offset - k;
        const std::uint32_t v = s.distance + delta;
        if (v <= n) best = std::min(best, v);
      }
      tables.distances.push_back(static_cast<std::uint8_t>(best));
    }
  }
  return tables;
}

}  // namespace quorlin::detail
