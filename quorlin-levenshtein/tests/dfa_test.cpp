/*
 * Checks the distance tags, and checks that a hand-built two-state automaton evaluates keys and
 * raises a panic on out-of-range states.
 */
#include "quorlin/levenshtein/dfa.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorlin {
namespace {

TEST(Distance, TagsAndValues) {
  EXPECT_TRUE(Distance::exact(1).is_exact());
  EXPECT_FALSE(Distance::at_least(1).is_exact());
  EXPECT_EQ(Distance::exact(2).value(), 2);
  EXPECT_EQ(static_cast<int>(Distance::exact(0).tag()), 0);
  EXPECT_EQ(static_cast<int>(Distance::at_least(0).tag()), 1);
  EXPECT_NE(Distance::exact(1), Distance::at_least(1));
}

TEST(LevenshteinDfa, StateBeyondTableIsBrokenInvariant) {
  LevenshteinDfa::Row row;
  row.fill(0);
  // Every row leads to state 0, so any non-empty key ends there, while the empty key stays on
  // initial state 1.
  const LevenshteinDfa dfa({row, row}, {Distance::at_least(1), Distance::exact(0)}, 1);
  EXPECT_EQ(dfa.num_states(), 2U);
  EXPECT_EQ(dfa.eval("abc"), Distance::at_least(1));
  EXPECT_EQ(dfa.eval(""), Distance::exact(0));
  EXPECT_THROW((void)dfa.transition(2, 'a'), Panic);
  EXPECT_THROW((void)dfa.distance(2), Panic);
}

}  // namespace
}  // namespace quorlin
