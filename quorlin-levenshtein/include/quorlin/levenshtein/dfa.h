// The byte-level Levenshtein automaton of one query text.
//
// A `LevenshteinDfa` is built by `LevenshteinDfaBuilder::build_dfa` or
// `build_prefix_dfa` (parametric_dfa.h) and then only read: the fuzzy term
// query walks a term dictionary with it, one byte per step. It is immutable and
// may be shared freely between threads.
//
// States are dense u32 ids. State 0 (`kSinkState`) is the sink: once there, no
// continuation of the key can match any more. A state reached in the middle of
// a multi-byte UTF-8 character never matches.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin {

// The edit distance a DFA state stands for: `exact(d)` when the text read so
// far matches at distance d, `at_least(d)` when it does not match.
class Distance {
 public:
  enum class Tag : std::uint8_t { kExact = 0, kAtLeast = 1 };

  static constexpr Distance exact(std::uint8_t d) { return Distance(Tag::kExact, d); }
  static constexpr Distance at_least(std::uint8_t d) { return Distance(Tag::kAtLeast, d); }

  constexpr Tag tag() const { return tag_; }
  constexpr std::uint8_t value() const { return value_; }
  constexpr bool is_exact() const { return tag_ == Tag::kExact; }

  friend constexpr bool operator==(Distance, Distance) = default;

 private:
  constexpr Distance(Tag tag, std::uint8_t value) : tag_(tag), value_(value) {}

  Tag tag_;
  std::uint8_t value_;
};

class LevenshteinDfa {
 public:
  using Row = std::array<std::uint32_t, 256>;

  static constexpr std::uint32_t kSinkState = 0;

  // Preconditions: `transitions` and `distances` have one entry per state,
  // every entry of every row and `initial_state` are state ids below that
  // count, and state 0 is the sink.
  LevenshteinDfa(std::vector<Row> transitions, std::vector<Distance> distances,
                 std::uint32_t initial_state);

  std::uint32_t initial_state() const { return initial_state_; }

  // The state reached from `state` on `byte`. `state` must be a state of this
  // automaton (checked: a broken invariant otherwise).
  std::uint32_t transition(std::uint32_t state, std::uint8_t byte) const {
    QUORLIN_ASSERT(state < transitions_.size());
    return transitions_[state][byte];
  }

  // Every transition of `state` at once, indexed by byte (checked like
  // `transition`).
  const Row& row(std::uint32_t state) const {
    QUORLIN_ASSERT(state < transitions_.size());
    return transitions_[state];
  }

  // The distance of `state` (checked like `transition`).
  Distance distance(std::uint32_t state) const {
    QUORLIN_ASSERT(state < distances_.size());
    return distances_[state];
  }

  std::uint32_t num_states() const { return static_cast<std::uint32_t>(transitions_.size()); }

  // Runs the whole of `key` from the initial state and returns the distance of
  // the state reached.
  Distance eval(std::string_view key) const;

 private:
  std::vector<Row> transitions_;
  std::vector<Distance> distances_;
  std::uint32_t initial_state_;
};

}  // namespace quorlin
