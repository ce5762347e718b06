/*
 * Tests how the indexing context sizes its term table from a per-thread memory budget, how its
 * memory figure adds table slots and arena pages as they grow, and how JSON paths get ids in order
 * of first appearance and ranks in byte order.
 */
#include "quorlin/postings/indexing_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/postings/path_to_unordered_id.h"
#include "quorlin/postings/postings_writer.h"

namespace quorlin {
namespace {

TEST(IndexingContext, InitialTableCapacityByBudget) {
  struct Case {
    uint64_t budget;
    size_t capacity;  // 0: refused
  };
  // The capacity is the largest power of two c, from 1024 to 524288, with 24·c + 3 at or below the
  // budget: 24579 = 24·1024 + 3 is the least budget taking 1024 slots, and one byte less is
  // refused; 12582915 = 24·524288 + 3 reaches the cap, which larger budgets keep.
  const Case cases[] = {
      {0, 0},           {24578, 0},       {24579, 1024},       {49154, 1024},      {49155, 2048},
      {393219, 16384},  {12582914, 262144}, {12582915, 524288}, {33554432, 524288}, {1073741824, 524288},
  };
  for (const Case& c : cases) {
    const Result<size_t> capacity = initial_term_table_capacity(c.budget);
    if (c.capacity == 0) {
      ASSERT_FALSE(capacity.has_value()) << c.budget;
      EXPECT_EQ(capacity.error().to_string(),
                "An invalid argument was passed: 'per thread memory budget (=" + std::to_string(c.budget) +
                    ") is too small. Raise the memory budget or lower the number of threads.'");
    } else {
      ASSERT_TRUE(capacity.has_value()) << c.budget;
      EXPECT_EQ(*capacity, c.capacity) << c.budget;
    }
  }
}

TEST(IndexingContext, MemUsageCountsTableSlotsAndArenaPages) {
  // 524288 slots at 8 bytes each make the 4194304, and each arena starts with one 1048576-byte
  // page.
  IndexingContext ctx(524288);
  // A 32 MiB budget's table and the two arenas' first pages.
  EXPECT_EQ(ctx.mem_usage(), 4194304u + 2 * 1048576u);

  // Postings grow the postings arena page by page; the figure follows.
  BasicPostingsWriter writer;
  std::string term = "term";
  // Doc ids 1000 apart keep adding postings to one term until the postings arena takes its second
  // page.
  for (DocId doc = 0; ctx.arena.num_pages() < 2; doc += 1000) writer.subscribe(doc, 0, key_bytes(term), ctx);
  EXPECT_EQ(ctx.mem_usage(), 4194304u + 3 * 1048576u);

  // The table doubles when half full.
  IndexingContext small(4);
  // Four slots at 8 bytes give the 32.
  EXPECT_EQ(small.mem_usage(), 32u + 2 * 1048576u);
  for (const char* key : {"a", "b", "c"}) writer.subscribe(0, 0, key_bytes(std::string_view(key)), small);
  // Three keys in four slots pass half full, so the table grows to 8 slots and its figure to 64
  // bytes.
  EXPECT_EQ(small.term_index.capacity(), 8u);
  EXPECT_EQ(small.mem_usage(), 64u + 2 * 1048576u);
}

TEST(PathToUnorderedId, IdsByFirstAppearanceAndRanksByBytes) {
  PathToUnorderedId paths;
  // The paths include a control byte and bytes above 0x7F, so the ranks test raw byte order; the
  // repeated "b" and "a" must get back their first ids.
  const std::vector<std::string> seen = {"b", "a\x01" "c", "a", "\xC3\xA9", "b", "a"};
  std::vector<uint32_t> ids;
  for (const std::string& path : seen) ids.push_back(paths.get_or_allocate_unordered_id(path));
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 0, 2}));
  EXPECT_EQ(paths.len(), 4u);
  const PathToUnorderedId::OrderedPaths ordered = paths.ordered_paths();
  EXPECT_EQ(ordered.paths, (std::vector<std::string_view>{"a", "a\x01" "c", "b", "\xC3\xA9"}));
  // Unordered id 0 ("b") ranks 2, id 1 ranks 1, id 2 ("a") ranks 0 and id 3 ranks 3, so a path
  // sorts before every path that extends it.
  EXPECT_EQ(ordered.unordered_to_ordered, (std::vector<uint32_t>{2, 1, 0, 3}));
}

}  // namespace
}  // namespace quorlin
