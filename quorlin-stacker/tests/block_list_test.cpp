/*
 * Tests BlockList, a byte list kept in arena blocks whose size doubles from 8 bytes at block 3 to
 * 32768 at block 15 and then stays there. Each block is followed by a 4-byte link to the next. The
 * tests check the block number and free space after given writes, the link layout, that reads
 * append to the buffer, and many lists sharing one arena against vector models.
 */
#include "quorlin/stacker/block_list.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quorlin {
namespace {

std::vector<uint8_t> pattern(size_t len, uint32_t seed) {
  std::vector<uint8_t> bytes(len);
  // Both i * 7 and i >> 8 vary, so successive 256-byte stretches differ and a block copied to the
  // wrong place shows up.
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return bytes;
}

std::vector<uint8_t> read_all(const BlockList& list, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  list.read_expull(arena, out);
  return out;
}

TEST(BlockList, NewListIsEmptyAndReadsNothing) {
  MemoryArena arena;
  BlockList list;
  EXPECT_EQ(list.head, kNullAddr);
  EXPECT_EQ(list.tail, kNullAddr);
  EXPECT_EQ(list.remaining, 0);
  // Block number 2 makes the first opened block number 3.
  EXPECT_EQ(list.block_num, 2);
  // An empty append opens no block, so the list stays without a head.
  list.append(arena, std::span<const uint8_t>());
  EXPECT_TRUE(list.is_empty());
  EXPECT_TRUE(read_all(list, arena).empty());
}

struct StateCase {
  const char* name;
  std::vector<size_t> writes;  // sizes of successive appends
  uint16_t block_num;
  uint16_t remaining;
};

TEST(BlockList, BlockGrowthAcrossBoundaries) {
  // Blocks 3..15 hold 8 .. 32768 bytes: 65528 bytes in total.
  const StateCase cases[] = {
      {"one byte opens block 3", {1}, 3, 7},
      {"exactly 8 bytes fill block 3", {8}, 3, 0},
      {"a ninth byte opens block 4", {8, 1}, 4, 15},
      {"40 bytes in one write reach block 5", {40}, 5, 16},
      {"40 bytes one at a time", std::vector<size_t>(40, 1), 5, 16},
      {"blocks 3 to 15 full", {65528}, 15, 0},
      {"block 16 stays at 32768", {65528, 1}, 16, 32767},
      {"block 17 too", {65528, 32768, 5}, 17, 32763},
  };
  // For 40 bytes, block 3 takes 8, block 4 takes 16, and block 5 takes the last 16 of its 32,
  // which leaves 16 free.
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArena arena;
    BlockList list;
    std::vector<uint8_t> model;
    uint32_t seed = 0;
    for (size_t n : c.writes) {
      const std::vector<uint8_t> bytes = pattern(n, ++seed);
      // Single bytes go through append_byte and longer writes through append, so both paths are
      // covered.
      if (n == 1) {
        list.append_byte(arena, bytes[0]);
      } else {
        list.append(arena, bytes);
      }
      model.insert(model.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(list.block_num, c.block_num);
    EXPECT_EQ(list.remaining, c.remaining);
    EXPECT_EQ(read_all(list, arena), model);
  }
}

TEST(BlockList, NextBlockIsLinkedBehindTheFullBlock) {
  MemoryArena arena;
  BlockList list;
  list.append(arena, pattern(9, 1));
  ASSERT_EQ(list.head, 0u);
  // Block 3 takes 8 + 4 bytes at 0; block 4 follows at 12, its address in bytes 8..11.
  EXPECT_EQ(arena.read<uint32_t>(list.head + 8), 12u);
  // The ninth byte is the first byte of block 4, so the tail is 12 + 1.
  EXPECT_EQ(list.tail, 13u);
}

TEST(BlockList, ReadAppendsToTheBuffer) {
  MemoryArena arena;
  BlockList list;
  list.append(arena, std::string_view("xyz"));
  std::vector<uint8_t> out = {1, 2};
  list.read_expull(arena, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 'x', 'y', 'z'}));
}

// Many lists share one arena, so their blocks interleave and cross pages.
TEST(BlockList, InterleavedListsMatchVectorModels) {
  std::mt19937 rng(42);
  MemoryArena arena;
  std::vector<BlockList> lists(64);
  std::vector<std::vector<uint8_t>> models(lists.size());
  for (int step = 0; step < 40000; ++step) {
    // A few lists get most of the bytes so they reach the 32 KiB blocks.
    const size_t which = rng() % 4 == 0 ? rng() % lists.size() : rng() % 3;
    // rng() % 200 can be 0, and such a write appends nothing.
    const size_t len = rng() % 3 == 0 ? 1 : rng() % 200;
    const std::vector<uint8_t> bytes = pattern(len, static_cast<uint32_t>(step));
    if (len == 1) {
      lists[which].append_byte(arena, bytes[0]);
    } else {
      lists[which].append(arena, bytes);
    }
    models[which].insert(models[which].end(), bytes.begin(), bytes.end());
  }
  ASSERT_GT(arena.num_pages(), 2u);
  // A block number above 16 means list 0 opened at least two of the fixed 32768-byte blocks.
  ASSERT_GT(lists[0].block_num, 16);
  for (size_t i = 0; i < lists.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_all(lists[i], arena), models[i]);
  }
}

}  // namespace
}  // namespace quorlin
