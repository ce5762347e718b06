// LevenshteinAutomaton: a `LevenshteinDfa` seen through the `Automaton`
// interface that drives a term-dictionary stream. The fuzzy term query's
// weight walks each segment's dictionary with it.
//
// It shares the DFA with the weight that built it; both are immutable, so one
// automaton may drive streams on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/fst/automaton.h"
#include "quorlin/levenshtein/dfa.h"

namespace quorlin {

class LevenshteinAutomaton final : public Automaton {
 public:
  // States with at most this many bytes that lead to a state that can match
  // list them for `live_bytes`.
  static constexpr size_t kMaxListedLiveBytes = 16;

  // Precondition: `dfa` is not null.
  explicit LevenshteinAutomaton(std::shared_ptr<const LevenshteinDfa> dfa);

  AutomatonState start() const override { return dfa_->initial_state(); }
  // States only ever come from start() and accept(), so they fit in 32 bits.
  AutomatonState accept(AutomatonState state, uint8_t byte) const override {
    return dfa_->transition(static_cast<uint32_t>(state), byte);
  }
  bool is_match(AutomatonState state) const override {
    return dfa_->distance(static_cast<uint32_t>(state)).is_exact();
  }
  // False in the sink and in the states that lead nowhere else, such as
  // those reading on through a character that cannot match any more.
  bool can_match(AutomatonState state) const override {
    const auto s = static_cast<uint32_t>(state);
    QUORLIN_ASSERT(s < dead_.size());
    return dead_[s] == 0;
  }
  // The bytes that lead to a state that can match, for states with at most
  // kMaxListedLiveBytes of them: those where no edit is left to spend.
  std::optional<std::span<const uint8_t>> live_bytes(AutomatonState state) const override {
    const auto s = static_cast<uint32_t>(state);
    QUORLIN_ASSERT(s < dead_.size());
    const uint32_t from = live_starts_[s];
    const uint32_t to = live_starts_[s + 1];
    if (to - from > kMaxListedLiveBytes) return std::nullopt;
    return std::span<const uint8_t>(live_bytes_.data() + from, to - from);
  }

  const LevenshteinDfa& dfa() const { return *dfa_; }
  const std::shared_ptr<const LevenshteinDfa>& shared_dfa() const { return dfa_; }

 private:
  std::shared_ptr<const LevenshteinDfa> dfa_;
  std::vector<uint8_t> dead_;  // per state: 1 when no key read on from it matches
  // State s lists live_bytes_[live_starts_[s], live_starts_[s + 1]); a
  // state with more than kMaxListedLiveBytes lists one byte too many, which
  // is enough to say it is not listed.
  std::vector<uint32_t> live_starts_;
  std::vector<uint8_t> live_bytes_;
};

}  // namespace quorlin
