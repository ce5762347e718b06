/*
 * Checks MemoryArena's bump allocation in 1 MiB pages. Addresses carry the page number above a
 * 20-bit offset, and a request that does not fit opens a new page and abandons the rest of the old
 * one. Memory use counts whole pages. The tests also check unaligned little-endian values, zeroed
 * fresh memory, the 4096-page limit and the assertion on bad request sizes.
 */
#include "quorlin/stacker/memory_arena.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Page 2 at offset 8 is 2 × 1048576 + 8 = 2097160.
constexpr ArenaAddr page_addr(uint32_t page, uint32_t offset) { return page << 20 | offset; }

struct AllocCase {
  const char* name;
  std::vector<size_t> requests;
  std::vector<ArenaAddr> expected;
  size_t pages;
};

TEST(MemoryArena, AddressesOfSuccessiveAllocations) {
  constexpr size_t kPage = kArenaPageSize;
  const AllocCase cases[] = {
      {"first bytes of page 0", {1, 7, 16}, {0, 1, 8}, 1},
      {"exact fill stays in the page", {10, kPage - 10, 1, 5}, {0, 10, page_addr(1, 0), page_addr(1, 1)}, 2},
      {"one byte more opens a page", {10, kPage - 9, 1}, {0, page_addr(1, 0), page_addr(1, kPage - 9)}, 2},
      {"whole pages", {kPage, kPage, 3}, {0, page_addr(1, 0), page_addr(2, 0)}, 3},
      {"rest of an old page is never reused", {kPage - 4, 8, 4}, {0, page_addr(1, 0), page_addr(1, 8)}, 2},
  };
  // In the one-byte-more case, 10 + (kPage − 9) overruns the page by 1, so the second request
  // starts page 1 and the third lands at kPage − 9 after it.
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArena arena;
    std::vector<ArenaAddr> got;
    for (size_t n : c.requests) got.push_back(arena.allocate(n));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(arena.num_pages(), c.pages);
    // Usage counts each page in full, however little of it is used.
    EXPECT_EQ(arena.mem_usage(), c.pages * 1048576);
  }
}

TEST(MemoryArena, NewArenaCountsOneWholePage) {
  const MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.mem_usage(), 1048576u);
}

TEST(MemoryArena, ValuesRoundTripAtAnyAlignmentAndPagesStartZeroed) {
  MemoryArena arena;
  std::vector<ArenaAddr> addrs;
  for (uint32_t i = 0; i < 3000; ++i) {
    // 1 + 8 + 2 bytes: odd sizes put every value at a different alignment;
    // 700-byte spacers push the records over several pages.
    const ArenaAddr addr = arena.allocate(11);
    for (uint8_t b : arena.slice(addr, 11)) ASSERT_EQ(b, 0);
    arena.write<uint8_t>(addr, static_cast<uint8_t>(i));
    // The product wraps modulo 2^64, and the read side computes the same wrapped value.
    arena.write<uint64_t>(addr + 1, 0x0102030405060708ull * i);
    arena.write<uint16_t>(addr + 9, static_cast<uint16_t>(i * 7));
    addrs.push_back(addr);
    arena.allocate(700);
  }
  // 3000 records of 711 bytes come to about 2.03 MiB, so the arena needs at least three pages.
  EXPECT_GT(arena.num_pages(), 2u);
  for (uint32_t i = 0; i < addrs.size(); ++i) {
    EXPECT_EQ(arena.read<uint8_t>(addrs[i]), static_cast<uint8_t>(i));
    EXPECT_EQ(arena.read<uint64_t>(addrs[i] + 1), 0x0102030405060708ull * i);
    EXPECT_EQ(arena.read<uint16_t>(addrs[i] + 9), static_cast<uint16_t>(i * 7));
  }
  // Little-endian records.
  arena.write<uint32_t>(addrs[0], 0x11223344);
  EXPECT_EQ(arena.slice(addrs[0], 4)[0], 0x44);
  EXPECT_EQ(arena.slice(addrs[0], 4)[3], 0x11);
}

TEST(MemoryArena, PageLimitAndNullAddress) {
  MemoryArena arena;
  // Pages are taken but never touched, so 4 GiB of address space costs little.
  ASSERT_EQ(arena.allocate(kArenaPageSize), 0u);
  for (uint32_t page = 1; page < 4095; ++page) ASSERT_EQ(arena.allocate(kArenaPageSize), page_addr(page, 0));
  // Page 4095 holds one byte less, so kArenaPageSize − 1 fills it exactly.
  ASSERT_EQ(arena.allocate(kArenaPageSize - 1), page_addr(4095, 0));
  EXPECT_EQ(arena.num_pages(), 4096u);
  // 4096 × 1048576 is 2^32, which does not fit a 32-bit int, hence the 64-bit literal.
  EXPECT_EQ(arena.mem_usage(), 4096ull * 1048576);
  // The last byte of page 4095 would be addressed as kNullAddr: it is never handed out.
  try {
    arena.allocate(1);
    FAIL() << "a 4097th page was added";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "assertion failed: page_id < 4096");
  }
}

TEST(MemoryArena, ZeroLengthRequestIsAPreconditionFailure) {
  MemoryArena arena;
  // Both 0 and one byte over a page fall outside the 1..kArenaPageSize range and throw Panic.
  EXPECT_THROW(arena.allocate(0), Panic);
  EXPECT_THROW(arena.allocate(kArenaPageSize + 1), Panic);
}

}  // namespace
}  // namespace quorlin
