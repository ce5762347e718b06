#include "fst_registry.h"

#include <gtest/gtest.h>

#include "fst_format.h"

namespace quorlin::detail {
namespace {

BuilderNode final_node(uint64_t output) { return BuilderNode{true, output, {}}; }

TEST(FstRegistry, HashIsFnv1aOverNodeWords) {
  // 64-bit FNV-1a over the words 0 (not final), 0 (output), then 'a', 5, 17.
  const BuilderNode node{false, 0, {{'a', 5, 17}}};
  uint64_t h = 14695981039346656037ull;
  for (const uint64_t word : {0ull, 0ull, 97ull, 5ull, 17ull}) h = (h ^ word) * 1099511628211ull;
  EXPECT_EQ(FstRegistry::hash(node), h);
  EXPECT_EQ(FstRegistry::hash(BuilderNode{}), 0xaf63bd4c8601b7df * 1099511628211ull);
}

// Each line keeps its two most recently used nodes.
TEST(FstRegistry, LineKeepsTheTwoMostRecentNodes) {
  // Three different nodes that fall on one line.
  std::vector<BuilderNode> same_line;
  const uint64_t line = FstRegistry::hash(final_node(1)) % FstRegistry::kLines;
  for (uint64_t output = 1; same_line.size() < 3; ++output) {
    if (FstRegistry::hash(final_node(output)) % FstRegistry::kLines == line) same_line.push_back(final_node(output));
  }
  const BuilderNode& a = same_line[0];
  const BuilderNode& b = same_line[1];
  const BuilderNode& c = same_line[2];

  FstRegistry registry;
  const auto add = [&](const BuilderNode& node, uint64_t address) {
    const FstRegistry::Entry entry = registry.entry(node);
    ASSERT_FALSE(entry.found);
    registry.set_address(entry.cell, address);
  };
  const auto found = [&](const BuilderNode& node) {
    const FstRegistry::Entry entry = registry.entry(node);
    return entry.found ? std::optional<uint64_t>(entry.address) : std::nullopt;
  };
  add(a, 100);
  add(b, 200);
  EXPECT_EQ(found(a), 100u);  // a is now the most recent
  add(c, 300);                // evicts b
  EXPECT_EQ(found(a), 100u);
  EXPECT_EQ(found(c), 300u);
  EXPECT_EQ(found(b), std::nullopt);  // that miss took a cell: a was the older
  EXPECT_EQ(found(a), std::nullopt);
}

}  // namespace
}  // namespace quorlin::detail
