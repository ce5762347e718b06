/*
 * Builds the states of the parametric automaton. `add` keeps a multistate free of redundant
 * positions, and `normalise` shifts it to base offset 0 so equal shapes compare and hash equal.
 * `step` advances every position on one characteristic vector, then normalises and reports how far
 * the base moved.
 */
#include "multi_state.h"

#include <algorithm>
#include <utility>

namespace quorlin::detail {

void MultiState::add(NfaState s) {
  for (const NfaState& t : states_) {
    if (implies(t, s)) return;
  }
  // Swap-remove: order does not matter until `normalise` sorts.
  for (std::size_t i = 0; i < states_.size();) {
    // `i` is not advanced after a removal, because the element swapped in from the back still has
    // to be checked.
    if (implies(s, states_[i])) {
      states_[i] = states_.back();
      states_.pop_back();
    } else {
      ++i;
    }
  }
  states_.push_back(s);
}

std::uint32_t MultiState::normalise() {
  std::sort(states_.begin(), states_.end());
  if (states_.empty()) return 0;
  // Sorting orders by offset first, so the front holds the smallest offset.
  const std::uint32_t shift = states_.front().offset;
  for (NfaState& s : states_) s.offset -= shift;
  return shift;
}

std::size_t MultiStateHash::operator()(const MultiState& m) const {
  // FNV-1a over the packed states; multistates hold at most a handful.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const NfaState& s : m.states()) {
    // The distance fills bits 1 to 8 and the transpose flag bit 0, so neither overlaps the offset,
    // which starts at bit 16.
    const std::uint64_t packed = (std::uint64_t{s.offset} << 16) |
                                 (std::uint64_t{s.distance} << 1) | (s.in_transpose ? 1U : 0U);
    h ^= packed;
    h *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(h);
}

StepResult step(const MultiState& from, std::uint32_t chi, std::uint8_t max_distance,
                bool transposition_cost_one) {
  const std::uint32_t n = max_distance;
  const std::uint32_t mask = (1U << (2 * n + 1)) - 1;
  MultiState result;
  for (const NfaState& s : from.states()) {
    // Bit i of `c` says whether the input equals the query character i past this position. Offsets
    // of 32 or more would shift too far, so they see no match.
    const std::uint32_t c = s.offset < 32 ? chi >> s.offset : 0;
    const std::uint32_t m = c & mask;
    const std::uint32_t o = s.offset;
    const std::uint32_t d = s.distance;
    if (d < n) {
      const auto next_distance = static_cast<std::uint8_t>(d + 1);
      result.add({o, next_distance, false});      // insertion
      result.add({o + 1, next_distance, false});  // substitution
      // With n = 1 and d = 0, only j = 1 is tried: chi 0b010 adds (2, 1), which skips one query
      // character and then matches.
      for (std::uint32_t j = 1; j <= n - d; ++j) {
        // j query characters deleted, then a match
        if ((m >> j) & 1U) result.add({o + 1 + j, static_cast<std::uint8_t>(d + j), false});
      }
      if (transposition_cost_one && ((m >> 1) & 1U)) result.add({o, next_distance, true});
    }
    if (c & 1U) {
      result.add({o + 1, s.distance, false});
      if (s.in_transpose) result.add({o + 2, s.distance, false});
    }
  }
  const std::uint32_t shift = result.normalise();
  return {std::move(result), shift};
}

}  // namespace quorlin::detail
