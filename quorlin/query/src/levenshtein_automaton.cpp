#include "quorlin/query/levenshtein_automaton.h"

namespace quorlin {
namespace {

enum class Mark : uint8_t { Unknown, Visiting, Live, Dead };

// Whether every key read on from `state` ends in the sink: a byte that
// starts a character outside the query's alphabet leads to a state waiting
// for its continuation bytes, which all lead to the sink once no edit is
// left. A state on a cycle being explored counts as live, which only costs
// pruning.
bool is_dead(const LevenshteinDfa& dfa, uint32_t state, std::vector<Mark>& marks) {
  if (marks[state] != Mark::Unknown) return marks[state] == Mark::Dead;
  if (dfa.distance(state).is_exact()) {
    marks[state] = Mark::Live;
    return false;
  }
  marks[state] = Mark::Visiting;
  for (const uint32_t target : dfa.row(state)) {
    if (target == LevenshteinDfa::kSinkState) continue;
    if (marks[target] == Mark::Visiting || !is_dead(dfa, target, marks)) {
      marks[state] = Mark::Live;
      return false;
    }
  }
  marks[state] = Mark::Dead;
  return true;
}

}  // namespace

LevenshteinAutomaton::LevenshteinAutomaton(std::shared_ptr<const LevenshteinDfa> dfa) : dfa_(std::move(dfa)) {
  QUORLIN_ASSERT(dfa_ != nullptr);
  const uint32_t states = dfa_->num_states();
  std::vector<Mark> marks(states, Mark::Unknown);
  marks[LevenshteinDfa::kSinkState] = Mark::Dead;
  dead_.resize(states);
  for (uint32_t state = 0; state < states; ++state) dead_[state] = is_dead(*dfa_, state, marks) ? 1 : 0;

  live_starts_.reserve(states + 1);
  live_starts_.push_back(0);
  for (uint32_t state = 0; state < states; ++state) {
    const size_t from = live_bytes_.size();
    // A state with an edit left lets nearly every byte through: it stops
    // early, one byte past the listed ones.
    const LevenshteinDfa::Row& row = dfa_->row(state);
    for (unsigned byte = 0; byte < 256 && live_bytes_.size() - from <= kMaxListedLiveBytes; ++byte) {
      if (dead_[row[byte]] == 0) live_bytes_.push_back(static_cast<uint8_t>(byte));
    }
    live_starts_.push_back(static_cast<uint32_t>(live_bytes_.size()));
  }
}

}  // namespace quorlin
