/*
 * Drives ArenaHashMap with 300000 random terms whose values are small recorder structs, each
 * holding a BlockList in a second arena, and checks every step against an unordered_map model.
 * Afterwards it checks the memory count and that iteration visits each key once, in slot order,
 * with its latest value and bytes. It also checks that lookups find every stored key and nothing
 * else.
 */
#include "quorlin/stacker/arena_hash_map.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/stacker/block_list.h"

namespace quorlin {
namespace {

// Iterator and Range must meet the standard forward concepts, so the map works with range-for and
// with ranges algorithms.
static_assert(std::forward_iterator<SharedArenaHashMap::Iterator>);
static_assert(std::ranges::forward_range<SharedArenaHashMap::Range>);

TEST(ArenaHashMap, NewMapMemoryUse) {
  const ArenaHashMap map;
  EXPECT_EQ(map.capacity(), 4u);
  EXPECT_EQ(map.len(), 0u);
  EXPECT_EQ(map.arena().num_pages(), 1u);
  // Each slot costs 8 bytes and the arena starts with one 1 MiB page: 4 × 8 + 1048576 = 1048608.
  EXPECT_EQ(map.mem_usage(), 4u * 8 + 1048576);
  EXPECT_EQ(ArenaHashMap(1024).mem_usage(), 1024u * 8 + 1048576);
}

// A postings recorder in miniature: a list of bytes in a second arena plus
// counters, updated in place on every occurrence.
struct Recorder {
  BlockList list;
  uint32_t occurrences;
  uint32_t last;
};
// Pins the stored value at 20 bytes, so the BlockList takes the 12 bytes before the two counters.
static_assert(sizeof(Recorder) == 20);

struct ModelEntry {
  std::vector<uint8_t> bytes;
  uint32_t occurrences = 0;
  uint32_t last = 0;
};

std::string random_term(std::mt19937& rng) {
  // Mostly short words from a skewed vocabulary, sometimes long or binary keys.
  const uint32_t pick = rng() % 100;
  // exp2 of a uniform 0..16 gives numbers from 1 to 65535, spread evenly on a log scale, so small
  // ones repeat often; every such word has at least one digit after the w.
  if (pick < 80) {
    std::string word = "w";  // not "w" + ...: g++ 12 warns falsely about that at -O3
    word += std::to_string(static_cast<uint32_t>(std::exp2(std::uniform_real_distribution<>(0, 16)(rng))));
    return word;
  }
  if (pick < 95) return std::string(1 + rng() % 40, char('a' + rng() % 26)) + std::to_string(rng() % 5000);
  // The rarest keys are 1 to 3000 bytes, each with a value from 0 to 3, embedded NULs included.
  std::string key(1 + rng() % 3000, '\0');
  for (char& c : key) c = static_cast<char>(rng() % 4);
  return key;
}

TEST(ArenaHashMap, MatchesUnorderedMapModel) {
  std::mt19937 rng(7);
  ArenaHashMap map;
  MemoryArena postings;
  std::unordered_map<std::string, ModelEntry> model;
  for (uint32_t step = 0; step < 300000; ++step) {
    const std::string term = random_term(rng);
    const uint8_t byte = static_cast<uint8_t>(step);
    const Recorder stored = map.mutate_or_create<Recorder>(term, [&](std::optional<Recorder> value) {
      // A first occurrence gets nullopt and starts from an empty list and zero counters.
      Recorder recorder = value.value_or(Recorder{BlockList{}, 0, 0});
      recorder.list.append_byte(postings, byte);
      ++recorder.occurrences;
      recorder.last = step;
      return recorder;
    });
    ModelEntry& entry = model[term];
    entry.bytes.push_back(byte);
    ++entry.occurrences;
    entry.last = step;
    ASSERT_EQ(stored.occurrences, entry.occurrences);
  }
  ASSERT_EQ(map.len(), model.size());
  ASSERT_GT(map.arena().num_pages(), 1u);
  EXPECT_EQ(map.mem_usage(), map.capacity() * 8 + map.arena().num_pages() * 1048576);

  // Iteration covers every key once, in slot order, with its updated value.
  std::unordered_set<std::string> visited;
  std::vector<ArenaAddr> order;
  std::vector<uint8_t> bytes;
  for (const ArenaHashMapEntry& entry : map.iter()) {
    const std::string key(entry.key.begin(), entry.key.end());
    ASSERT_TRUE(visited.insert(key).second) << "key visited twice";
    const auto it = model.find(key);
    ASSERT_NE(it, model.end());
    const Recorder recorder = map.read_value<Recorder>(entry.value_addr);
    EXPECT_EQ(recorder.occurrences, it->second.occurrences);
    EXPECT_EQ(recorder.last, it->second.last);
    bytes.clear();
    recorder.list.read_expull(postings, bytes);
    EXPECT_EQ(bytes, it->second.bytes);
    // Subtracting 2 and the key length from value_addr gives back the key record address that the
    // slot stores.
    order.push_back(entry.value_addr - 2 - static_cast<ArenaAddr>(entry.key.size()));
  }
  EXPECT_EQ(visited.size(), model.size());
  std::vector<ArenaAddr> slot_order;
  for (const SharedArenaHashMap::Slot& slot : map.table().slots_for_test())
    if (slot.key_addr != kNullAddr) slot_order.push_back(slot.key_addr);
  // Equal lists mean iteration walks the slots in index order.
  EXPECT_EQ(order, slot_order);

  for (const auto& [key, entry] : model) {
    const std::optional<Recorder> recorder = map.get<Recorder>(key);
    ASSERT_TRUE(recorder.has_value());
    EXPECT_EQ(recorder->last, entry.last);
  }
  EXPECT_FALSE(map.get<Recorder>("absent").has_value());
  // random_term never yields a bare w, so this probes a prefix shared by many stored keys.
  EXPECT_FALSE(map.get<Recorder>("w").has_value());
}

}  // namespace
}  // namespace quorlin
