// Nodes whose transitions fit in a cell and nodes that spill them: a lookup
// finds exactly the node stored, whatever its size and whatever else its
// line held in between.
#include <gtest/gtest.h>

#include <optional>

#include "fst_registry.h"

namespace quorlin::detail {
namespace {

// The seed goes into one word only: spread over several words, their low
// bits cancel and some lines of the table are out of reach.
BuilderNode node_with(size_t transitions, uint64_t seed) {
  BuilderNode node{true, seed, {}};
  for (size_t i = 0; i < transitions; ++i) node.transitions.push_back({static_cast<uint8_t>(i), i + 1, 100 + i});
  return node;
}

// A node that differs from `node` only in the last word of its last
// transition (or in its final output when it has none).
BuilderNode changed(BuilderNode node) {
  if (node.transitions.empty()) {
    ++node.final_output;
  } else {
    ++node.transitions.back().target;
  }
  return node;
}

std::optional<uint64_t> look_up(FstRegistry& registry, const BuilderNode& node, uint64_t address_on_miss) {
  const FstRegistry::Entry entry = registry.entry(node);
  if (entry.found) return entry.address;
  registry.set_address(entry.cell, address_on_miss);
  return std::nullopt;
}

TEST(FstRegistry, FindsExactlyTheStoredNodeOfAnySize) {
  for (const size_t size : {0, 1, 2, 3, 40, 256}) {
    SCOPED_TRACE(size);
    FstRegistry registry;
    const BuilderNode node = node_with(size, 11);
    EXPECT_EQ(look_up(registry, node, 500), std::nullopt);
    EXPECT_EQ(look_up(registry, node, 0), 500u);
    EXPECT_EQ(look_up(registry, changed(node), 600), std::nullopt);
    EXPECT_EQ(look_up(registry, node, 0), 500u);
    EXPECT_EQ(look_up(registry, changed(node), 0), 600u);
  }
}

// Nodes of one line, small and spilled in both orders, survive each other's
// lookups; a third evicts the one used less recently.
TEST(FstRegistry, SpilledTransitionsStayWithTheirNode) {
  for (const auto& [size_a, size_b] : {std::pair<size_t, size_t>{1, 5}, {5, 1}, {4, 6}, {2, 3}}) {
    SCOPED_TRACE(testing::Message() << size_a << " " << size_b);
    std::vector<BuilderNode> same_line = {node_with(size_a, 1)};
    const uint64_t line = FstRegistry::hash(same_line[0]) % FstRegistry::kLines;
    for (uint64_t seed = 2; same_line.size() < 3; ++seed) {
      BuilderNode candidate = node_with(same_line.size() == 1 ? size_b : size_a + size_b, seed);
      if (FstRegistry::hash(candidate) % FstRegistry::kLines == line) same_line.push_back(std::move(candidate));
    }
    const BuilderNode& a = same_line[0];
    const BuilderNode& b = same_line[1];
    const BuilderNode& c = same_line[2];
    FstRegistry registry;
    EXPECT_EQ(look_up(registry, a, 100), std::nullopt);
    EXPECT_EQ(look_up(registry, b, 200), std::nullopt);
    EXPECT_EQ(look_up(registry, a, 0), 100u);
    EXPECT_EQ(look_up(registry, b, 0), 200u);
    EXPECT_EQ(look_up(registry, c, 300), std::nullopt);  // evicts a
    EXPECT_EQ(look_up(registry, b, 0), 200u);
    EXPECT_EQ(look_up(registry, a, 400), std::nullopt);  // evicts c
    EXPECT_EQ(look_up(registry, b, 0), 200u);
    EXPECT_EQ(look_up(registry, a, 0), 400u);
    EXPECT_EQ(look_up(registry, c, 500), std::nullopt);
  }
}

// A reset registry answers every lookup as a new one does, whatever it held
// (small and spilled nodes, lines used last in either order).
TEST(FstRegistry, ResetRegistryAnswersAsANewOne) {
  std::vector<BuilderNode> nodes;
  for (uint64_t seed = 0; seed < 3000; ++seed) nodes.push_back(node_with(seed % 7, seed % 900));
  FstRegistry used;
  for (size_t i = 0; i < nodes.size(); ++i) look_up(used, nodes[(i * 7919) % nodes.size()], 1000 + i);
  used.reset();
  FstRegistry fresh;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const BuilderNode& node = nodes[(i * 104729) % nodes.size()];
    ASSERT_EQ(look_up(used, node, 5000 + i), look_up(fresh, node, 5000 + i)) << i;
  }
}

}  // namespace
}  // namespace quorlin::detail
