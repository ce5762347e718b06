#include "multi_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace quorlin::detail {

void PrintTo(const NfaState& s, std::ostream* os) {
  *os << "(" << s.offset << "," << int{s.distance} << (s.in_transpose ? ",t)" : ")");
}

namespace {

TEST(NfaState, Implication) {
  struct Case {
    NfaState a, b;
    bool implies;
  };
  const Case cases[] = {
      {{0, 0, false}, {0, 0, false}, true},   // a state implies itself
      {{0, 0, false}, {1, 1, false}, true},   // one step away, one edit more
      {{1, 0, false}, {0, 1, false}, true},   // distance counts both ways
      {{0, 1, false}, {1, 1, false}, false},  // same distance, elsewhere
      {{0, 0, false}, {2, 1, false}, false},  // too far
      {{0, 1, false}, {0, 1, true}, false},   // a transposition in progress needs a strict bound
      {{0, 0, false}, {0, 1, true}, true},
      {{0, 1, true}, {0, 1, false}, true},    // ... but covers a plain state at its distance
      {{0, 1, true}, {0, 1, true}, true},
      {{0, 1, true}, {1, 1, false}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(implies(c.a, c.b), c.implies)
        << "(" << c.a.offset << "," << int{c.a.distance} << "," << c.a.in_transpose << ") => ("
        << c.b.offset << "," << int{c.b.distance} << "," << c.b.in_transpose << ")";
  }
}

TEST(MultiState, AddKeepsOnlyUnimpliedStatesWhateverTheOrder) {
  std::vector<NfaState> states = {{2, 2, false}, {1, 1, false}, {3, 1, false}, {1, 1, true},
                                  {0, 2, false}, {4, 2, false}, {3, 2, true}};
  std::sort(states.begin(), states.end());
  MultiState first;
  bool have_first = false;
  do {
    MultiState m;
    for (const NfaState& s : states) m.add(s);
    m.normalise();
    if (!have_first) {
      first = m;
      have_first = true;
    }
    ASSERT_EQ(m, first);
  } while (std::next_permutation(states.begin(), states.end()));
  for (const NfaState& a : first.states()) {
    for (const NfaState& b : first.states()) {
      if (!(a == b)) {
        EXPECT_FALSE(implies(a, b));
      }
    }
  }
  // (2,2) and (0,2) are covered by (1,1); (4,2) and (3,2,t) by (3,1); (1,1)
  // by (1,1,t). Offsets are then shifted down by 1.
  const std::vector<NfaState> want = {{0, 1, true}, {2, 1, false}};
  EXPECT_EQ(first.states(), want);
}

TEST(MultiState, NormaliseSortsAndReturnsShift) {
  MultiState m;
  m.add({5, 1, false});
  m.add({3, 1, false});
  EXPECT_EQ(m.normalise(), 3U);
  EXPECT_EQ(m.states(), (std::vector<NfaState>{{0, 1, false}, {2, 1, false}}));
  MultiState empty;
  EXPECT_EQ(empty.normalise(), 0U);
  EXPECT_TRUE(empty.empty());
}

TEST(MultiState, StepFromInitialShape) {
  MultiState initial;
  initial.add({0, 0, false});
  struct Case {
    std::uint32_t chi;
    bool transposition;
    std::vector<NfaState> destination;
    std::uint32_t shift;
  };
  const Case cases[] = {
      {0b001, false, {{0, 0, false}}, 1},                                  // match
      {0b000, false, {{0, 1, false}, {1, 1, false}}, 0},                   // no match
      {0b010, false, {{0, 1, false}, {1, 1, false}, {2, 1, false}}, 0},    // next one matches
      {0b010, true, {{0, 1, true}, {1, 1, false}, {2, 1, false}}, 0},      // ... or starts a swap
      {0b100, false, {{0, 1, false}, {1, 1, false}}, 0},                   // two away: beyond n = 1
  };
  for (const Case& c : cases) {
    const StepResult r = step(initial, c.chi, 1, c.transposition);
    EXPECT_EQ(r.destination.states(), c.destination) << c.chi << " " << c.transposition;
    EXPECT_EQ(r.shift, c.shift);
  }
  // Distance 0 cannot afford an edit: anything but a match fails.
  EXPECT_TRUE(step(initial, 0b0, 0, false).destination.empty());
}

TEST(MultiState, StepEndsTransposition) {
  MultiState swapping;
  swapping.add({0, 1, true});
  // The character equals the query character at the base: a plain match, or
  // the end of the swap one character further on, at no extra cost.
  const StepResult r = step(swapping, 0b01, 1, true);
  EXPECT_EQ(r.destination.states(), (std::vector<NfaState>{{0, 1, false}, {1, 1, false}}));
  EXPECT_EQ(r.shift, 1U);
  // Without that character the swap dies, and with it every edit (n spent).
  EXPECT_TRUE(step(swapping, 0b10, 1, true).destination.empty());
}

}  // namespace
}  // namespace quorlin::detail
