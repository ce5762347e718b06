/*
 * Tests for SharedArenaHashMap, a table of slots (a stored hash and an arena address) whose key
 * and value records live in a MemoryArena passed to every call. mutate_or_create runs an updater
 * on the current value, which is none for a new key, and writes its result into the record. get
 * and value_addr read without inserting, and find_or_insert_hashed hands back a zeroed value
 * address for a new key. The tests cover where probing starts, the byte layout of a record,
 * doubling when half full, equal hashes, key cutting at 65535 bytes, large records, updaters that
 * allocate in the same arena and the capacity rule.
 */
#include "quorlin/stacker/shared_arena_hashmap.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Counts calls per key: a new key (no value) starts at 1 and each later call adds 1, so
// mutate_or_create returns how often that key was seen.
uint32_t count_up(std::optional<uint32_t> value) { return value ? *value + 1 : 1; }

TEST(SharedArenaHashMap, FirstProbeIsHashPlusOne) {
  MemoryArena arena;
  // Capacity 8 gives mask 7, so the first slot probed is (hash + 1) & 7.
  SharedArenaHashMap map(8);
  EXPECT_EQ(map.mutate_or_create<uint32_t>("abc", arena, count_up), 1u);
  // (0x7B292B52 + 1) & 7 == 3.
  const auto slots = map.slots_for_test();
  ASSERT_EQ(slots.size(), 8u);
  // Only the probed slot is filled; every other slot keeps the empty state of a null key address
  // and a zero hash.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i == 3) {
      EXPECT_EQ(slots[i].hash, 0x7B292B52u);
      EXPECT_NE(slots[i].key_addr, kNullAddr);
    } else {
      EXPECT_EQ(slots[i].key_addr, kNullAddr);
      EXPECT_EQ(slots[i].hash, 0u);
    }
  }
}

TEST(SharedArenaHashMap, KeyRecordLayout) {
  MemoryArena arena;
  // Taking three bytes first puts the key record at arena address 3, which shows records are
  // packed with no padding.
  arena.allocate(3);  // the record need not be aligned
  SharedArenaHashMap map;
  map.mutate_or_create<uint64_t>("term", arena, [](std::optional<uint64_t>) { return 0x0807060504030201ull; });
  const ArenaAddr value = *map.value_addr(key_bytes("term"), arena);
  // value_addr points past the record's 2-byte length and 4 key bytes, so stepping back 6 gives
  // the record start.
  const ArenaAddr record = value - 2 - 4;
  EXPECT_EQ(record, 3u);
  // A record is the key length as a little-endian u16 (4, 0), then the key, then the value
  // little-endian, so 0x0807060504030201 is stored as bytes 1 to 8.
  const std::array<uint8_t, 14> expected = {4, 0, 't', 'e', 'r', 'm', 1, 2, 3, 4, 5, 6, 7, 8};
  const auto stored = arena.slice(record, expected.size());
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin()));
  for (const ArenaHashMapEntry& entry : map.iter(arena)) {
    EXPECT_EQ(std::string(entry.key.begin(), entry.key.end()), "term");
    EXPECT_EQ(entry.value_addr, value);
  }
}

TEST(SharedArenaHashMap, GrowsWhenHalfFullBeforeLookingUp) {
  MemoryArena arena;
  SharedArenaHashMap map;
  // 4 slots take 32 bytes, which is 8 bytes per slot; the 8-slot table later takes 64.
  EXPECT_EQ(map.capacity(), 4u);
  EXPECT_EQ(map.mem_usage(), 32u);
  map.mutate_or_create<uint32_t>("a", arena, count_up);
  map.mutate_or_create<uint32_t>("b", arena, count_up);
  // Growth is checked at the start of a call, not after an insert, so two keys still sit in 4
  // slots here.
  EXPECT_EQ(map.capacity(), 4u);
  // Two keys stored: the next call grows even though its key is present.
  EXPECT_EQ(map.mutate_or_create<uint32_t>("a", arena, count_up), 2u);
  EXPECT_EQ(map.capacity(), 8u);
  EXPECT_EQ(map.mem_usage(), 64u);
  EXPECT_EQ(map.len(), 2u);
  map.mutate_or_create<uint32_t>("c", arena, count_up);
  map.mutate_or_create<uint32_t>("d", arena, count_up);
  EXPECT_EQ(map.capacity(), 8u);  // 4 keys stored, not yet grown
  // With 4 keys in 8 slots the table is half full, so this call doubles it to 16 before it finds
  // "a", which then counts 3.
  map.mutate_or_create<uint32_t>("a", arena, count_up);
  EXPECT_EQ(map.capacity(), 16u);
  EXPECT_EQ(map.get<uint32_t>("a", arena), 3u);
  EXPECT_EQ(map.get<uint32_t>("d", arena), 1u);
}

TEST(SharedArenaHashMap, GrowingKeepsStoredHashesAndArena) {
  MemoryArena arena;
  // Starting from 2 slots, the 4097th insert finds 4096 keys in 8192 slots and doubles the table
  // to 16384, where 5000 keys stay under half.
  SharedArenaHashMap map(2);
  for (int i = 0; i < 1000; ++i) map.mutate_or_create<uint32_t>(std::to_string(i), arena, count_up);
  const ArenaAddr before = *map.value_addr(key_bytes("7"), arena);
  for (int i = 1000; i < 5000; ++i) map.mutate_or_create<uint32_t>(std::to_string(i), arena, count_up);
  // Growth moves only slots, so the record of "7" keeps its arena address.
  EXPECT_EQ(map.value_addr(key_bytes("7"), arena), before);
  EXPECT_EQ(map.len(), 5000u);
  EXPECT_EQ(map.capacity(), 16384u);
  for (const SharedArenaHashMap::Slot& slot : map.slots_for_test()) {
    if (slot.key_addr == kNullAddr) continue;
    // Each occupied slot's hash must equal murmurhash2 of the key read back from its record (u16
    // length, then the bytes).
    const uint16_t len = arena.read<uint16_t>(slot.key_addr);
    EXPECT_EQ(slot.hash, murmurhash2(arena.slice(slot.key_addr + 2, len)));
  }
  // Each key was inserted once, so each must read 1; an entry lost or duplicated during growth
  // would fail here.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(map.get<uint32_t>(std::to_string(i), arena), 1u) << i;
}

TEST(SharedArenaHashMap, EqualHashesOfDifferentKeysAreSeparateEntries) {
  // Found by a birthday search over "k0", "k1", ...
  const std::string first = "k419452";
  const std::string second = "k1010181";
  ASSERT_EQ(murmurhash2(key_bytes(first)), 0x7E692586u);
  ASSERT_EQ(murmurhash2(key_bytes(second)), 0x7E692586u);
  MemoryArena arena;
  SharedArenaHashMap map;
  map.mutate_or_create<uint32_t>(first, arena, [](std::optional<uint32_t>) { return 10u; });
  // Lookups compare key bytes and not only hashes, so the second key misses although its hash
  // matches.
  EXPECT_EQ(map.get<uint32_t>(second, arena), std::nullopt);
  // The updater would return 0 had it been handed the first key's value; 20 shows it saw none and
  // a new entry was made.
  map.mutate_or_create<uint32_t>(second, arena, [](std::optional<uint32_t> v) { return v ? 0u : 20u; });
  EXPECT_EQ(map.len(), 2u);
  EXPECT_EQ(map.get<uint32_t>(first, arena), 10u);
  EXPECT_EQ(map.get<uint32_t>(second, arena), 20u);
}

TEST(SharedArenaHashMap, LongKeysAreCutTo65535Bytes) {
  MemoryArena arena;
  SharedArenaHashMap map;
  const std::string limit(65535, 'x');
  const std::string longer = limit + "a";
  const std::string other_longer = limit + "bbbb";
  // mutate_or_create keeps only the first 65535 bytes, the most a u16 length can hold, so these
  // three keys share one entry and the count reaches 3.
  EXPECT_EQ(map.mutate_or_create<uint32_t>(longer, arena, count_up), 1u);
  EXPECT_EQ(map.mutate_or_create<uint32_t>(other_longer, arena, count_up), 2u);
  EXPECT_EQ(map.mutate_or_create<uint32_t>(limit, arena, count_up), 3u);
  EXPECT_EQ(map.len(), 1u);
  // get does not cut: only the stored 65535 bytes find the entry.
  EXPECT_EQ(map.get<uint32_t>(limit, arena), 3u);
  EXPECT_EQ(map.get<uint32_t>(longer, arena), std::nullopt);
  for (const ArenaHashMapEntry& entry : map.iter(arena)) EXPECT_EQ(entry.key.size(), 65535u);
  // A key one byte shorter is another entry.
  map.mutate_or_create<uint32_t>(limit.substr(1), arena, count_up);
  EXPECT_EQ(map.len(), 2u);
}

TEST(SharedArenaHashMap, LargeRecordsFillPages) {
  struct Big {
    std::array<uint32_t, 1024> words;
  };
  MemoryArena arena;
  SharedArenaHashMap map;
  // Each record is 2 + 65000 + 4096 bytes: 15 to a page.
  for (uint32_t i = 0; i < 40; ++i) {
    std::string key(65000, char('a' + i % 26));
    // The index suffix keeps all 40 keys distinct although the letter repeats every 26.
    key += std::to_string(i);
    map.mutate_or_create<Big>(key, arena, [i](std::optional<Big> v) {
      Big big{};
      big.words.fill(i);
      // A stored value is returned unchanged; only a new key gets words filled with i.
      return v ? *v : big;
    });
  }
  EXPECT_EQ(arena.num_pages(), 3u);
  for (uint32_t i = 0; i < 40; ++i) {
    std::string key(65000, char('a' + i % 26));
    key += std::to_string(i);
    const std::optional<Big> big = map.get<Big>(key, arena);
    ASSERT_TRUE(big.has_value());
    // Checking the first and last words shows the whole 4096-byte value was stored and read back.
    EXPECT_EQ(big->words.front(), i);
    EXPECT_EQ(big->words.back(), i);
  }
}

TEST(SharedArenaHashMap, UpdaterMayAllocateInTheKeyArena) {
  MemoryArena arena;
  SharedArenaHashMap map;
  // The updater allocates its own data in the same arena, as a dictionary does.
  const uint32_t data = map.mutate_or_create<uint32_t>("key", arena, [&](std::optional<uint32_t>) {
    // For a new key the updater runs before the key record is allocated, so its 4 bytes land at
    // address 0, which it returns as the value.
    const ArenaAddr addr = arena.allocate(4);
    arena.write<uint32_t>(addr, 99);
    return addr;
  });
  EXPECT_EQ(data, 0u);
  // The record then starts at 4, and its value follows the 2-byte length and the 3 key bytes: 4 +
  // 2 + 3 = 9.
  EXPECT_EQ(*map.value_addr(key_bytes("key"), arena), 4u + 2 + 3);
  // An updater that adds pages to the arena: the value is still written back in place.
  map.mutate_or_create<uint32_t>("key", arena, [&](std::optional<uint32_t> value) {
    // Three whole pages added during the update; reading 1 afterwards shows the result went to the
    // existing record.
    for (int i = 0; i < 3; ++i) arena.allocate(kArenaPageSize);
    return *value + 1;
  });
  EXPECT_EQ(arena.num_pages(), 4u);
  EXPECT_EQ(map.get<uint32_t>("key", arena), 1u);
}

TEST(SharedArenaHashMap, EmptyKey) {
  MemoryArena arena;
  SharedArenaHashMap map;
  EXPECT_EQ(map.get<uint32_t>("", arena), std::nullopt);
  map.mutate_or_create<uint32_t>("", arena, count_up);
  map.mutate_or_create<uint32_t>("", arena, count_up);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.get<uint32_t>("", arena), 2u);
}

TEST(SharedArenaHashMap, CapacityMustBeAPowerOfTwoOfAtLeastTwo) {
  // 0 and 1 are below two, and 3 and 12 are not powers of two; each panics. 524288 is accepted as
  // given.
  for (size_t capacity : {0, 1, 3, 12}) EXPECT_THROW(SharedArenaHashMap{capacity}, Panic) << capacity;
  EXPECT_EQ(SharedArenaHashMap(524288).capacity(), 524288u);
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// The in-place lookup: a new key gets zeroed value bytes at a fixed
// address, a known key (also after growth, or stored by mutate_or_create)
// is found at that address, and values written there are what get reads.
TEST(SharedArenaHashMap, FindOrInsertKeepsOneZeroedValuePerKey) {
  MemoryArena arena;
  // Starting at 2 slots, the 300 inserts grow the table many times, so the second pass also checks
  // that value addresses survive growth.
  SharedArenaHashMap map(2);
  std::vector<ArenaAddr> addrs;
  for (uint32_t i = 0; i < 300; ++i) {
    const std::string key = "key" + std::to_string(i);
    const SharedArenaHashMap::Lookup lookup =
        map.find_or_insert_hashed(key_bytes(key), SharedArenaHashMap::hash_of(key_bytes(key)), arena, 4);
    ASSERT_FALSE(lookup.found) << key;
    ASSERT_EQ(arena.read<uint32_t>(lookup.value_addr), 0u) << key;
    arena.write<uint32_t>(lookup.value_addr, i + 1);
    addrs.push_back(lookup.value_addr);
  }
  // One key stored through mutate_or_create, to be found later through find_or_insert_hashed.
  map.mutate_or_create<uint32_t>("other", arena, count_up);
  EXPECT_EQ(map.len(), 301u);
  for (uint32_t i = 0; i < 300; ++i) {
    const std::string key = "key" + std::to_string(i);
    const SharedArenaHashMap::Lookup lookup =
        map.find_or_insert_hashed(key_bytes(key), SharedArenaHashMap::hash_of(key_bytes(key)), arena, 4);
    EXPECT_TRUE(lookup.found) << key;
    // The same address shows that neither lookups nor growth move the value.
    EXPECT_EQ(lookup.value_addr, addrs[i]) << key;
    EXPECT_EQ(map.get<uint32_t>(key, arena), i + 1) << key;
  }
  const SharedArenaHashMap::Lookup other =
      map.find_or_insert_hashed(key_bytes("other"), SharedArenaHashMap::hash_of(key_bytes("other")), arena, 4);
  EXPECT_TRUE(other.found);
  EXPECT_EQ(arena.read<uint32_t>(other.value_addr), 1u);
  // Finding existing keys adds no entries.
  EXPECT_EQ(map.len(), 301u);
}

// Tables of 2 MiB of slots and more move to a huge-page region: slots
// there must start empty, and growing across the boundary must keep every
// key.
TEST(SharedArenaHashMap, LargeTablesKeepTheirKeysInAHugeRegion) {
  // The smallest slot count whose table reaches the huge-region size.
  constexpr size_t kHugeSlots = detail::SlotArray::kHugeBytes / SharedArenaHashMap::kSlotBytes;
  {
    // A fresh table of exactly that size is placed in the huge region from the start.
    const SharedArenaHashMap fresh(kHugeSlots);
    EXPECT_TRUE(fresh.slots_in_huge_region_for_test());
    for (const SharedArenaHashMap::Slot& slot : fresh.slots_for_test()) ASSERT_EQ(slot.key_addr, kNullAddr);
  }
  MemoryArena arena;
  SharedArenaHashMap map(kHugeSlots / 2);
  EXPECT_FALSE(map.slots_in_huge_region_for_test());
  const uint32_t keys = kHugeSlots / 4 + 1;  // one past half full: the next call grows
  // The insert of key kHugeSlots / 4 finds the table half full and doubles it to kHugeSlots; keys
  // + 1 entries are stored in all.
  for (uint32_t i = 0; i <= keys; ++i) map.mutate_or_create<uint32_t>(std::to_string(i), arena, count_up);
  EXPECT_EQ(map.capacity(), kHugeSlots);
  EXPECT_TRUE(map.slots_in_huge_region_for_test());
  // The moved map must carry the huge-region slots with it, so every key still reads 1.
  SharedArenaHashMap moved = std::move(map);
  for (uint32_t i = 0; i <= keys; ++i) ASSERT_EQ(moved.get<uint32_t>(std::to_string(i), arena), 1u) << i;
  EXPECT_EQ(moved.len(), keys + 1);
}

}  // namespace
}  // namespace quorlin
