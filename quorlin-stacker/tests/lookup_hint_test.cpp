// Lookups that compare keys byte for byte (the inline compare) and lookups
// handed a guessed key record: a key must never be taken for another one
// that differs in a single byte, and a wrong or stale guess must cost only
// the probe it meant to save.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quorlin/stacker/shared_arena_hashmap.h"

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(const std::string& key) {
  return {reinterpret_cast<const uint8_t*>(key.data()), key.size()};
}

SharedArenaHashMap::Lookup find_or_insert(SharedArenaHashMap& map, MemoryArena& arena, const std::string& key,
                                          ArenaAddr likely = kNullAddr) {
  return map.find_or_insert_hashed(bytes_of(key), SharedArenaHashMap::hash_of(bytes_of(key)), arena, 4, likely);
}

// The record of a key whose value is at `value_addr`.
ArenaAddr record_of(ArenaAddr value_addr, const std::string& key) {
  return value_addr - 2 - static_cast<ArenaAddr>(key.size());
}

TEST(LookupHint, KeysDifferingInOneByteAreDistinct) {
  for (size_t len = 1; len <= 40; ++len) {
    MemoryArena arena;
    SharedArenaHashMap map(4);
    std::string base(len, 'k');
    for (size_t i = 0; i < len; ++i) base[i] = static_cast<char>('a' + i % 26);
    const ArenaAddr base_value = find_or_insert(map, arena, base).value_addr;
    for (size_t at = 0; at < len; ++at) {
      std::string other = base;
      other[at] = '#';
      const SharedArenaHashMap::Lookup added = find_or_insert(map, arena, other);
      ASSERT_FALSE(added.found) << "length " << len << ", byte " << at;
      // Guessing the record of the key it differs from must not find it there.
      const SharedArenaHashMap::Lookup again = find_or_insert(map, arena, other, record_of(base_value, base));
      ASSERT_TRUE(again.found);
      ASSERT_EQ(again.value_addr, added.value_addr) << "length " << len << ", byte " << at;
    }
    ASSERT_EQ(map.len(), len + 1);
    ASSERT_EQ(find_or_insert(map, arena, base).value_addr, base_value);
  }
}

TEST(LookupHint, GuessesRightWrongAndStale) {
  MemoryArena arena;
  SharedArenaHashMap map(2);
  std::vector<std::string> keys;
  std::vector<ArenaAddr> values;
  for (int i = 0; i < 200; ++i) {
    keys.push_back("term" + std::to_string(i));
    values.push_back(find_or_insert(map, arena, keys.back()).value_addr);
  }
  // The table grew many times since the first records were made.
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    struct Case {
      const char* name;
      ArenaAddr likely;
    };
    const size_t other = (i + 1) % keys.size();
    const Case cases[] = {{"no guess", kNullAddr},
                          {"its own record", record_of(values[i], key)},
                          {"another key's record", record_of(values[other], keys[other])}};
    for (const Case& c : cases) {
      const SharedArenaHashMap::Lookup lookup = find_or_insert(map, arena, key, c.likely);
      EXPECT_TRUE(lookup.found) << key << ", " << c.name;
      EXPECT_EQ(lookup.value_addr, values[i]) << key << ", " << c.name;
    }
  }
  // A new key with the guess of an old one is added, not aliased.
  const SharedArenaHashMap::Lookup fresh = find_or_insert(map, arena, "fresh", record_of(values[0], keys[0]));
  EXPECT_FALSE(fresh.found);
  EXPECT_NE(fresh.value_addr, values[0]);
  EXPECT_EQ(map.len(), keys.size() + 1);
}

// The guess does not skip growth: a table that is half full grows before
// the lookup whether or not the guess is right.
TEST(LookupHint, GrowthHappensBeforeAGuessedLookup) {
  MemoryArena arena;
  SharedArenaHashMap map(8);
  std::vector<ArenaAddr> values;
  for (int i = 0; i < 4; ++i) values.push_back(find_or_insert(map, arena, fmt::format("k{}", i)).value_addr);
  ASSERT_EQ(map.capacity(), 8u);
  const SharedArenaHashMap::Lookup hit = find_or_insert(map, arena, "k0", record_of(values[0], "k0"));
  EXPECT_TRUE(hit.found);
  EXPECT_EQ(map.capacity(), 16u);
}

}  // namespace
}  // namespace quorlin
