// LevenshteinAutomaton: a `LevenshteinDfa` seen through the `Automaton`
// interface that drives a term-dictionary stream. The fuzzy term query's
// weight walks each segment's dictionary with it.
//
// It shares the DFA with the weight that built it; both are immutable, so one
// automaton may drive streams on several threads at once.
#pragma once

#include <cstdint>
#include <memory>

#include "quorlin/common/panic.h"
#include "quorlin/fst/automaton.h"
#include "quorlin/levenshtein/dfa.h"

namespace quorlin {

class LevenshteinAutomaton final : public Automaton {
 public:
  // Precondition: `dfa` is not null.
  explicit LevenshteinAutomaton(std::shared_ptr<const LevenshteinDfa> dfa) : dfa_(std::move(dfa)) {
    QUORLIN_ASSERT(dfa_ != nullptr);
  }

  AutomatonState start() const override { return dfa_->initial_state(); }
  // States only ever come from start() and accept(), so they fit in 32 bits.
  AutomatonState accept(AutomatonState state, uint8_t byte) const override {
    return dfa_->transition(static_cast<uint32_t>(state), byte);
  }
  bool is_match(AutomatonState state) const override {
    return dfa_->distance(static_cast<uint32_t>(state)).is_exact();
  }
  // Nothing leaves the sink, and the sink never matches.
  bool can_match(AutomatonState state) const override { return state != LevenshteinDfa::kSinkState; }

  const LevenshteinDfa& dfa() const { return *dfa_; }
  const std::shared_ptr<const LevenshteinDfa>& shared_dfa() const { return dfa_; }

 private:
  std::shared_ptr<const LevenshteinDfa> dfa_;
};

}  // namespace quorlin
