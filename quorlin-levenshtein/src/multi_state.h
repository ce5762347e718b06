// Positions-with-errors of the nondeterministic Levenshtein automaton and the
// normalised sets of them (multistates) that are the states of the parametric
// automaton. Used only while a `LevenshteinDfaBuilder` is being built.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlin::detail {

// One position of the nondeterministic automaton. Ordered by offset, then
// distance, then in_transpose (false first).
struct NfaState {
  // Query characters consumed, relative to the base offset of the multistate.
  std::uint32_t offset = 0;
  // Edits spent so far.
  std::uint8_t distance = 0;
  // The last step began a transposition: the input character equalled the
  // query character after the current one.
  bool in_transpose = false;

  friend constexpr auto operator<=>(const NfaState&, const NfaState&) = default;
};

// Whether `a` makes `b` redundant: everything `b` can still accept, `a` accepts
// at no greater distance. A state in the middle of a transposition is worth
// more than a plain one, hence the strict bound in that one case.
constexpr bool implies(const NfaState& a, const NfaState& b) {
  const std::uint32_t delta = a.offset > b.offset ? a.offset - b.offset : b.offset - a.offset;
  const std::uint32_t reach = a.distance + delta;
  if (a.in_transpose || !b.in_transpose) return reach <= b.distance;
  return reach < b.distance;
}

// A set of `NfaState`s none of which implies another. After `normalise` it is
// sorted and its smallest offset is 0; the empty multistate is the failure
// shape.
class MultiState {
 public:
  MultiState() = default;

  // Adds `s` unless a member implies it, dropping the members `s` implies.
  // The resulting set does not depend on the order of additions.
  void add(NfaState s);

  // Sorts the states and subtracts the smallest offset from every offset.
  // Returns that offset (0 for the empty multistate).
  std::uint32_t normalise();

  const std::vector<NfaState>& states() const { return states_; }
  bool empty() const { return states_.empty(); }

  friend bool operator==(const MultiState&, const MultiState&) = default;

 private:
  std::vector<NfaState> states_;
};

struct MultiStateHash {
  std::size_t operator()(const MultiState& m) const;
};

struct StepResult {
  MultiState destination;  // normalised
  std::uint32_t shift = 0;  // advance of the base offset
};

// The multistate reached from the normalised `from` on an input character
// whose characteristic vector at the base offset is `chi` (diameter bits).
StepResult step(const MultiState& from, std::uint32_t chi, std::uint8_t max_distance,
                bool transposition_cost_one);

}  // namespace quorlin::detail
