/*
 * Checks compute_parametric_tables directly. For n = 1 without transposition it lists the
 * multistate shapes in id order. For all six (n, transposition) pairs it checks that shapes are
 * normalised, that transitions stay in range and that distances stay at or below n + 1.
 */
#include "parametric_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorlin::detail {
namespace {

TEST(ParametricTables, ShapesOfDistanceOneInIdOrder) {
  const ParametricTables t = compute_parametric_tables(1, false);
  const std::vector<std::vector<NfaState>> shapes = {
      {},
      {{0, 0, false}},
      {{0, 1, false}, {1, 1, false}},
      {{0, 1, false}, {1, 1, false}, {2, 1, false}},
      {{0, 1, false}},
      {{0, 1, false}, {2, 1, false}},
  };
  ASSERT_EQ(t.multistates.size(), shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) EXPECT_EQ(t.multistates[i].states(), shapes[i]) << i;
  // There are eight transitions (2^3 vectors) and three distances (2n + 1) per multistate, stored
  // row by row.
  EXPECT_EQ(t.transitions.size(), shapes.size() * 8);
  EXPECT_EQ(t.distances.size(), shapes.size() * 3);
}

TEST(ParametricTables, EveryShapeIsNormalisedAndEveryTransitionKnown) {
  for (std::uint8_t n = 0; n <= 2; ++n) {
    for (bool transposition : {false, true}) {
      const ParametricTables t = compute_parametric_tables(n, transposition);
      // The loop starts at 1 because id 0 is the empty multistate; every other shape must start at
      // offset 0.
      for (std::size_t i = 1; i < t.multistates.size(); ++i) {
        ASSERT_FALSE(t.multistates[i].empty());
        EXPECT_EQ(t.multistates[i].states().front().offset, 0U);
      }
      for (const ParametricTransition& tr : t.transitions) EXPECT_LT(tr.destination, t.multistates.size());
      for (std::size_t s = 0; s < t.multistates.size(); ++s) {
        for (std::uint32_t k = 0; k < 2U * n + 1; ++k) EXPECT_LE(t.distances[s * (2 * n + 1) + k], n + 1);
      }
    }
  }
}

}  // namespace
}  // namespace quorlin::detail
