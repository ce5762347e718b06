#include "quorlin/query/levenshtein_automaton.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quorlin/levenshtein/parametric_dfa.h"

namespace quorlin {
namespace {

// Per state: whether a matching state can be reached from it, found by
// walking every byte.
std::vector<bool> reaches_a_match(const LevenshteinDfa& dfa) {
  std::vector<bool> reaches(dfa.num_states());
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t state = 0; state < dfa.num_states(); ++state) {
      if (reaches[state]) continue;
      bool now = dfa.distance(state).is_exact();
      for (unsigned byte = 0; byte < 256 && !now; ++byte) now = reaches[dfa.transition(state, byte)];
      if (now) reaches[state] = changed = true;
    }
  }
  return reaches;
}

// The pruning a stream trusts: a state that says it cannot match reaches
// no match, and a state that lists its live bytes lists every byte towards
// a match, in increasing order, and only bytes the walk would follow.
TEST(LevenshteinAutomaton, PruningNeverHidesAMatch) {
  struct Case {
    std::string text;
    uint8_t distance;
    bool prefix;
  };
  const Case cases[] = {{"planted", 0, false}, {"planted", 1, true}, {"planted", 2, false},
                        {"planted", 2, true},  {"ab", 1, false},     {"\xC3\xA9t\xC3\xA9", 1, true},
                        {"", 1, true},         {"x", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " distance " + std::to_string(c.distance) + (c.prefix ? " prefix" : ""));
    auto dfa = std::make_shared<const LevenshteinDfa>(
        LevenshteinDfaBuilder::shared(c.distance, true).build_query_dfa(c.text, c.prefix));
    const LevenshteinAutomaton automaton(dfa);
    const std::vector<bool> reaches = reaches_a_match(*dfa);
    size_t pruned = 0;
    size_t listed = 0;
    for (uint32_t state = 0; state < dfa->num_states(); ++state) {
      SCOPED_TRACE("state " + std::to_string(state));
      EXPECT_EQ(automaton.can_match(state), static_cast<bool>(reaches[state]));
      pruned += automaton.can_match(state) ? 0 : 1;
      std::vector<uint8_t> towards_a_match;
      for (unsigned byte = 0; byte < 256; ++byte) {
        if (reaches[dfa->transition(state, byte)]) towards_a_match.push_back(static_cast<uint8_t>(byte));
      }
      const auto live = automaton.live_bytes(state);
      if (towards_a_match.size() > LevenshteinAutomaton::kMaxListedLiveBytes) {
        EXPECT_FALSE(live.has_value());
        continue;
      }
      ASSERT_TRUE(live.has_value());
      EXPECT_EQ(std::vector<uint8_t>(live->begin(), live->end()), towards_a_match);
      ++listed;
    }
    // Besides the sink, the states inside a character that can no longer
    // match; and the states with no edit left list their bytes.
    EXPECT_GT(pruned, 1U);
    EXPECT_GT(listed, 1U);
  }
}

}  // namespace
}  // namespace quorlin
