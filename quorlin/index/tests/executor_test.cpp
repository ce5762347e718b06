/*
 * Tests Executor::map on a single-thread executor. It checks that results and calls follow item
 * order, that the first failing call ends the run with its error, and that an empty input never
 * calls the function. It also checks when items are released: moved-in items go after their own
 * call, borrowed items are left untouched.
 */
#include "quorlin/index/executor.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlin {
namespace {

const Executor kExecutor = Executor::single_thread();

TEST(Executor, MapsInItemOrder) {
  const std::vector<int> items = {3, 1, 2};
  std::vector<int> seen;
  const Result<std::vector<std::string>> mapped = kExecutor.map(
      [&](int item) -> Result<std::string> {
        seen.push_back(item);
        return std::string(item, 'x');
      },
      items);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(*mapped, (std::vector<std::string>{"xxx", "x", "xx"}));
  // On one thread the calls themselves also happen in item order.
  EXPECT_EQ(seen, items);

  const Result<std::vector<int>> empty =
      kExecutor.map([](int) -> Result<int> { return std::unexpected(EngineError::internal_error("called")); },
                    std::span<const int>());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Executor, FirstErrorEndsTheRun) {
  std::vector<std::string> seen;
  const auto fail_on_b_and_c = [&](const std::string& item) -> Result<int> {
    seen.push_back(item);
    if (item == "a") return 1;
    return std::unexpected(EngineError::internal_error("failed on " + item));
  };
  const Result<std::vector<int>> mapped = kExecutor.map(fail_on_b_and_c, std::vector<std::string>{"a", "b", "c"});
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(mapped.error().to_string(), "Internal error: 'failed on b'");
  // "c" is never passed to the function once "b" fails.
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Owned items go one by one, right after their own call; the items never
// passed to the function go when the run ends. Borrowed items stay.
TEST(Executor, OwnedItemsAreReleasedAfterTheirCall) {
  std::vector<std::weak_ptr<int>> watch;
  std::vector<std::shared_ptr<int>> items;
  for (int i = 0; i < 4; ++i) {
    items.push_back(std::make_shared<int>(i));
    watch.push_back(items.back());
  }
  std::vector<bool> previous_released;
  const Result<std::vector<int>> mapped = kExecutor.map(
      [&](std::shared_ptr<int> item) -> Result<int> {
        // Records whether the previous item had already been freed when this call starts; item 0
        // has no predecessor.
        previous_released.push_back(*item == 0 || watch[*item - 1].expired());
        if (*item == 2) return std::unexpected(EngineError::internal_error("stop"));
        return *item;
      },
      std::move(items));
  ASSERT_FALSE(mapped.has_value());
  EXPECT_EQ(previous_released, (std::vector<bool>{true, true, true}));
  // Item 3, never passed to the function, has been freed too once map returns.
  for (const auto& weak : watch) EXPECT_TRUE(weak.expired());

  const std::vector<std::shared_ptr<int>> kept = {std::make_shared<int>(5), std::make_shared<int>(6)};
  const Result<std::vector<long>> counts =
      kExecutor.map([](const std::shared_ptr<int>& item) -> Result<long> { return item.use_count(); }, kept);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (std::vector<long>{1, 1}));
  EXPECT_EQ(*kept[1], 6);
}

}  // namespace
}  // namespace quorlin
