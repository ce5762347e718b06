/*
 * Tests Inventory, which hands out TrackedObject handles. A value counts as live while any handle
 * or copy of one exists, and list() returns fresh handles to the live values. Dead entries are
 * compacted lazily. The remaining tests check that values are destroyed outside the lock, that
 * handles keep the inventory reachable after its owner is gone, that wait_until_empty blocks until
 * nothing lives, and that concurrent use leaves the counts at zero.
 */
#include "quorlin/index/inventory.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(Inventory, NewInventoryIsEmpty) {
  Inventory<int> inventory;
  EXPECT_TRUE(inventory.list().empty());
  EXPECT_EQ(inventory.live_count(), 0u);
  inventory.wait_until_empty();  // returns at once
}

TEST(Inventory, ListsLivingObjectsAndCountsReleases) {
  Inventory<std::string> inventory;
  std::optional<TrackedObject<std::string>> a = inventory.track("a");
  std::optional<TrackedObject<std::string>> b = inventory.track("b");
  TrackedObject<std::string> c = inventory.track("c");
  EXPECT_EQ(inventory.live_count(), 3u);
  {
    std::vector<TrackedObject<std::string>> listed = inventory.list();
    ASSERT_EQ(listed.size(), 3u);
    // Listed in registration order: a, b, c.
    EXPECT_EQ(*listed[0], "a");
    EXPECT_EQ(*listed[1], "b");
    EXPECT_EQ(*listed[2], "c");
    a.reset();
    b.reset();
    EXPECT_EQ(inventory.live_count(), 3u);  // the listed handles keep them alive
  }
  EXPECT_EQ(inventory.live_count(), 1u);
  std::vector<TrackedObject<std::string>> listed = inventory.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].same_object(c));
}

TEST(Inventory, CopiesKeepTheObjectAlive) {
  Inventory<int> inventory;
  std::optional<TrackedObject<int>> first = inventory.track(7);
  std::optional<TrackedObject<int>> copy = *first;
  first.reset();
  EXPECT_EQ(inventory.live_count(), 1u);
  EXPECT_EQ(**copy, 7);
  copy.reset();
  EXPECT_EQ(inventory.live_count(), 0u);
  EXPECT_TRUE(inventory.list().empty());
}

// The next lock compacts when entries >= 2 x living; dead entries stay
// otherwise.
TEST(Inventory, CompactsOnlyWhenHalfTheEntriesAreDead) {
  struct Case {
    const char* name;
    size_t registered;
    size_t dropped;  // the last ones registered
    size_t entries_after;
  };
  // Two of four dead leaves 4 entries for 2 living, and 4 ≥ 4, so they compact to 2. One of three
  // dead leaves 3 entries for 2 living, and 3 < 4, so all 3 stay. All dead leaves 0 living, and
  // any entry count ≥ 0, so they compact to 0.
  const Case cases[] = {
      {"two of four dead", 4, 2, 2},
      {"one of three dead", 3, 1, 3},
      {"all dead", 3, 3, 0},
      {"none dead", 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inventory<size_t> inventory;
    std::vector<std::optional<TrackedObject<size_t>>> handles;
    for (size_t i = 0; i < c.registered; ++i) handles.emplace_back(inventory.track(i));
    // Drops from the end, the most recently registered first.
    for (size_t i = 0; i < c.dropped; ++i) handles[c.registered - 1 - i].reset();
    EXPECT_EQ(inventory.entry_count_for_test(), c.entries_after);
    EXPECT_EQ(inventory.live_count(), c.registered - c.dropped);
    EXPECT_EQ(inventory.list().size(), c.registered - c.dropped);
  }
}

TEST(Inventory, CompactionKeepsEveryLivingObject) {
  Inventory<int> inventory;
  std::vector<std::optional<TrackedObject<int>>> handles;
  for (int i = 0; i < 10; ++i) handles.emplace_back(inventory.track(i));
  // The release of 8 finds 10 entries for 5 living objects and compacts to
  // 1, 4, 7, 9; after 9 dies, 4 entries for 3 living ones stay as they are.
  for (int i : {0, 2, 3, 5, 6, 8, 9}) handles[i].reset();
  EXPECT_EQ(inventory.entry_count_for_test(), 4u);
  std::vector<int> alive;
  for (const auto& handle : inventory.list()) alive.push_back(*handle);
  // Sorted so the check holds whatever order compaction leaves the entries in.
  std::sort(alive.begin(), alive.end());
  EXPECT_EQ(alive, (std::vector<int>{1, 4, 7}));
}

// A value is destroyed after its release has left the lock: its destructor
// may use the inventory and sees itself already gone.
TEST(Inventory, ValueIsDroppedAfterTheLockIsReleased) {
  struct OnDrop {
    std::function<void()> callback;
    ~OnDrop() {
      if (callback) callback();
    }
  };
  Inventory<std::shared_ptr<OnDrop>> inventory;
  std::optional<size_t> seen_live;
  {
    auto value = std::make_shared<OnDrop>();
    value->callback = [&] { seen_live = inventory.live_count(); };
    // The handle holds the only owner of the shared_ptr, so leaving the block runs OnDrop's
    // destructor as part of the release.
    TrackedObject<std::shared_ptr<OnDrop>> handle = inventory.track(std::move(value));
  }
  ASSERT_TRUE(seen_live.has_value());
  EXPECT_EQ(*seen_live, 0u);
}

TEST(Inventory, HandlesOutliveTheOwner) {
  std::optional<TrackedObject<int>> handle;
  {
    Inventory<int> inventory;
    handle = inventory.track(3);
  }
  // The handle can rebuild an Inventory over the same entries, which outlives the Inventory object
  // that registered it.
  Inventory<int> reached = handle->inventory();
  EXPECT_EQ(reached.live_count(), 1u);
  handle.reset();
  EXPECT_EQ(reached.live_count(), 0u);
}

TEST(Inventory, WaitUntilEmptyReturnsWhenTheLastObjectIsDropped) {
  Inventory<int> inventory;
  std::optional<TrackedObject<int>> first = inventory.track(1);
  std::optional<TrackedObject<int>> second = inventory.track(2);
  std::atomic<bool> returned = false;
  std::thread waiter([&] {
    inventory.wait_until_empty();
    returned = true;
  });
  // Every registration and release wakes the waiter; it must go back to
  // sleep while an object lives.
  first.reset();
  for (int i = 0; i < 200; ++i) {
    TrackedObject<int> passing = inventory.track(i);
  }
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(inventory.live_count(), 1u);
  second.reset();
  // Releasing the last object lets wait_until_empty return, so the join ends.
  waiter.join();
  EXPECT_TRUE(returned.load());
}

TEST(Inventory, ConcurrentTrackListAndRelease) {
  Inventory<int> inventory;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<TrackedObject<int>> held;
      for (int i = 0; i < kRounds; ++i) {
        held.push_back(inventory.track(t * kRounds + i));
        // Dropping the oldest handle every third round, and all of them every fiftieth, makes
        // releases and compaction run while other threads register and list.
        if (i % 3 == 0) held.erase(held.begin());
        if (i % 7 == 0) {
          // Values are t * kRounds + i and never negative, so this only checks that each listed
          // handle can be read while other threads release.
          for (const auto& listed : inventory.list()) EXPECT_GE(*listed, 0);
        }
        if (i % 50 == 0) held.clear();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every handle died with its thread, so nothing is live and compaction has left no entry.
  EXPECT_EQ(inventory.live_count(), 0u);
  EXPECT_EQ(inventory.entry_count_for_test(), 0u);
  inventory.wait_until_empty();
}

}  // namespace
}  // namespace quorlin
