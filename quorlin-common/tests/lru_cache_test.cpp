/*
 * Tests LruCache's eviction order, its hit and miss counters, its agreement with a list model
 * under random gets and puts, and its use from several threads at once. A get refreshes an entry's
 * recency just as a put does, so the entry touched least recently is the one dropped when a put
 * would go over capacity.
 */
#include "quorlin/common/lru_cache.h"

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

// Capacity 3. After get(0) the order from oldest is 100, 200, 0, so put(300) evicts 100, leaving
// 200, 0, 300. put(200) only refreshes, giving 0, 300, 200, and put(400) then evicts 0.
TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<uint64_t, std::string> cache(3);
  cache.put(0, "a");
  cache.put(100, "b");
  cache.put(200, "c");
  EXPECT_EQ(cache.get(0), "a");  // 100 is now the least recently used
  cache.put(300, "d");
  EXPECT_FALSE(cache.contains(100));
  cache.put(200, "c2");  // replacing refreshes and evicts nothing
  EXPECT_EQ(cache.len(), 3u);
  cache.put(400, "e");  // 0 is now the oldest
  EXPECT_FALSE(cache.contains(0));
  EXPECT_EQ(cache.get(200), "c2");
  EXPECT_TRUE(cache.contains(300));
  EXPECT_TRUE(cache.contains(400));
  EXPECT_EQ(cache.len(), 3u);
}

struct CountCase {
  const char* name;
  std::size_t capacity;
  std::vector<uint64_t> reads;  // each miss is followed by a put, as a block reader does
  uint64_t hits;
  uint64_t misses;
};

TEST(LruCache, CountsHitsAndMisses) {
  // Only get is counted: a get that returns empty is a miss. With capacity 1 and reads 0, 16, 0,
  // 16, each put evicts the other block, so all four reads miss. Capacity 2 holds both blocks, so
  // the second pair of reads hits. Capacity 0 keeps nothing, so every read misses.
  const CountCase cases[] = {
      {"one block, three documents", 1, {0, 0, 0}, 2, 1},
      {"alternating blocks, capacity 1", 1, {0, 16, 0, 16}, 0, 4},
      {"alternating blocks, capacity 2", 2, {0, 16, 0, 16}, 2, 2},
      {"no cache", 0, {0, 0, 0}, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LruCache<uint64_t, int> cache(c.capacity);
    for (uint64_t block : c.reads)
      if (!cache.get(block)) cache.put(block, static_cast<int>(block));
    EXPECT_EQ(cache.hits(), c.hits);
    EXPECT_EQ(cache.misses(), c.misses);
    // However many puts are made, the cache never holds more entries than its capacity.
    EXPECT_LE(cache.len(), c.capacity);
  }
}

// Random gets and puts against a list kept in recency order.
TEST(LruCache, MatchesASimpleModel) {
  for (std::size_t capacity : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(capacity);
    LruCache<int, int> cache(capacity);
    std::list<std::pair<int, int>> model;  // most recent first
    std::mt19937 rng(static_cast<unsigned>(capacity));
    for (int step = 0; step < 2000; ++step) {
      const int key = static_cast<int>(rng() % 12);
      auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == key; });
      if (rng() % 2) {
        std::optional<int> expected;
        if (it != model.end()) {
          expected = it->second;
          // A hit moves the model's entry to the front, mirroring the refresh that get does in the
          // cache.
          model.splice(model.begin(), model, it);
        }
        ASSERT_EQ(cache.get(key), expected) << "step " << step;
      } else {
        if (it != model.end()) model.erase(it);
        model.emplace_front(key, step);
        // Over capacity, the model drops its back entry, the least recent one, which is exactly
        // the eviction the cache must make.
        if (model.size() > capacity) model.pop_back();
        cache.put(key, step);
      }
      ASSERT_EQ(cache.len(), model.size());
    }
    for (auto& [key, value] : model) EXPECT_TRUE(cache.contains(key));
  }
}

// Four threads read and fill overlapping blocks. Any value found must be the one stored for that
// block, and every get counts as exactly one hit or one miss.
TEST(LruCache, SharedBetweenThreads) {
  constexpr int kThreads = 4, kReads = 2000;
  LruCache<int, std::shared_ptr<const std::string>> cache(8);
  std::vector<JoinHandle<void>> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.push_back(*spawn_thread("searcher", kDefaultStackSize, [&cache, t] {
      for (int i = 0; i < kReads; ++i) {
        // (i*7+t)%12 spreads reads over 12 blocks, more than the capacity of 8, so evictions
        // happen while other threads are reading.
        const int block = (i * 7 + t) % 12;
        auto found = cache.get(block);
        if (!found) cache.put(block, std::make_shared<const std::string>(std::to_string(block)));
        else QUORLIN_ASSERT(**found == std::to_string(block));
      }
    }));
  }
  for (auto& r : readers) ASSERT_TRUE(r.join().has_value());
  // 4 threads times 2000 reads gives 8000 counted gets.
  EXPECT_EQ(cache.hits() + cache.misses(), uint64_t{kThreads * kReads});
  EXPECT_LE(cache.len(), 8u);
}

}  // namespace
}  // namespace quorlin
