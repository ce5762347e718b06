/*
 * Tests of Executor::map on a thread pool and of warming_executor. Results come back in item order
 * whatever order the jobs finish in. A job's error does not stop the other items; the first error
 * to arrive is returned. A job's panic is rethrown to the caller only after the remaining jobs
 * finish, and the pool keeps working afterwards. warming_executor runs jobs on the calling thread
 * for 0 or 1 threads and builds a pool named "quorlin-warm-N" for more.
 */
#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"
#include "quorlin/index/executor.h"
#include "quorlin/reader/warming.h"

namespace quorlin {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Executor pool_of(size_t num_threads) {
  // Threads of this pool take names that start with "test-pool-".
  Result<Executor> pool = Executor::multi_thread(num_threads, "test-pool-");
  EXPECT_TRUE(pool.has_value());
  return std::move(pool).value();
}

TEST(ExecutorPool, ResultsFollowItemOrderWhateverTheFinishingOrder) {
  const Executor pool = pool_of(3);
  // Earlier items sleep longer, so they finish last.
  std::vector<int> items;
  for (int i = 0; i < 12; ++i) items.push_back(i);
  const Result<std::vector<std::string>> mapped = pool.map(
      [](int item) -> Result<std::string> {
        // Item i sleeps 2 * (12 - i) ms: item 0 sleeps 24 ms and item 11 sleeps 2 ms. Even so, the
        // results are the squares in input order.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * (12 - item)));
        return std::to_string(item * item);
      },
      items);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_THAT(*mapped, ElementsAre("0", "1", "4", "9", "16", "25", "36", "49", "64", "81", "100", "121"));
  EXPECT_EQ(pool.num_threads(), 3u);
  EXPECT_FALSE(pool.is_single_thread());
}

TEST(ExecutorPool, EveryItemRunsAndTheFirstErrorToArriveIsReturned) {
  const Executor pool = pool_of(2);
  Mutex<std::vector<std::string>> seen;
  // "b" fails at once; "c" fails only once "d" has started. The queue hands
  // out "b" before "c" and "d", which then hold both threads, so one of them
  // runs on the thread that has sent "b"'s result already.
  std::latch d_started(1);
  const Result<std::vector<int>> mapped = pool.map(
      [&](const std::string& item) -> Result<int> {
        seen.lock_ignoring_poison()->push_back(item);
        // Fails at once, so its error reaches the caller before "c"'s, which waits for "d" to
        // start.
        if (item == "b") return std::unexpected(EngineError::invalid_argument("b failed"));
        if (item == "c") {
          d_started.wait();
          return std::unexpected(EngineError::invalid_argument("c failed"));
        }
        if (item == "d") d_started.count_down();
        return 1;
      },
      std::vector<std::string>{"a", "b", "c", "d"});
  ASSERT_FALSE(mapped.has_value());
  // The error from "b", the first to arrive, is the one returned. `seen` shows that every item
  // still ran after it.
  EXPECT_EQ(*mapped.error().text(), "b failed");
  EXPECT_THAT(*seen.lock_ignoring_poison(), UnorderedElementsAre("a", "b", "c", "d"));
}

TEST(ExecutorPool, OwnedItemsAreReleasedAfterTheirCallAndEmptyInputGivesNothing) {
  const Executor pool = pool_of(2);
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  std::weak_ptr<int> watch_first = first;
  std::vector<std::shared_ptr<int>> owned{std::move(first), std::move(second)};
  const Result<std::vector<long>> mapped =
      pool.map([](std::shared_ptr<int> item) -> Result<long> { return item.use_count(); }, std::move(owned));
  ASSERT_TRUE(mapped.has_value());
  EXPECT_THAT(*mapped, ElementsAre(1, 1));  // the job's copy was the only one
  // The pool keeps no copy of an item after its call, so the first pointer is already freed when
  // map returns.
  EXPECT_TRUE(watch_first.expired());

  // An empty input runs nothing and returns an empty success.
  const Result<std::vector<int>> empty =
      pool.map([](int) -> Result<int> { return 0; }, std::vector<int>{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ExecutorPool, APanicInAJobReachesTheCallerAfterTheOtherJobs) {
  const Executor pool = pool_of(2);
  std::atomic<int> finished{0};
  EXPECT_THROW(
      {
        (void)pool.map(
            [&](int item) -> Result<int> {
              // Item 0 panics at once, while the other three sleep and then finish. finished == 3
              // shows the panic reaches the caller only after those jobs complete.
              if (item == 0) panic("job panicked");
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              ++finished;
              return item;
            },
            std::vector<int>{0, 1, 2, 3});
      },
      Panic);
  EXPECT_EQ(finished.load(), 3);
  // The pool still works afterwards.
  const Result<std::vector<int>> again = pool.map([](int item) -> Result<int> { return item; }, std::vector<int>{7});
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(*again, ElementsAre(7));
}

// Three items that wait for each other must run on three distinct threads.
std::set<std::string> names_of_threads_running(const Executor& executor, size_t count) {
  // Each job blocks on the latch until `count` jobs are running at once, so the map finishes only
  // if the executor runs that many jobs on separate threads.
  std::latch all_started(static_cast<std::ptrdiff_t>(count));
  std::vector<int> items(count, 0);
  Result<std::vector<std::string>> names = executor.map(
      [&](int) -> Result<std::string> {
        all_started.arrive_and_wait();
        return std::string(current_thread_name());
      },
      items);
  EXPECT_TRUE(names.has_value());
  // On error, an empty set is returned so the caller's comparison fails instead of dereferencing
  // an error.
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

TEST(WarmingExecutor, OneThreadOrLessRunsOnTheCallerAndMoreBuildsANamedPool) {
  // With 0 or 1 threads, the executor runs each job on the calling thread, so both names equal the
  // caller's own.
  for (size_t n : {0u, 1u}) {
    Result<Executor> executor = warming_executor(n);
    ASSERT_TRUE(executor.has_value());
    EXPECT_TRUE(executor->is_single_thread()) << n;
    const Result<std::vector<std::string>> names = executor->map(
        [](int) -> Result<std::string> { return std::string(current_thread_name()); }, std::vector<int>{1, 2});
    ASSERT_TRUE(names.has_value());
    EXPECT_THAT(*names, ElementsAre(std::string(current_thread_name()), std::string(current_thread_name())));
  }
  Result<Executor> pool = warming_executor(3);
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(pool->num_threads(), 3u);
  // Three threads get the names "quorlin-warm-0" to "quorlin-warm-2".
  EXPECT_EQ(names_of_threads_running(*pool, 3),
            (std::set<std::string>{"quorlin-warm-0", "quorlin-warm-1", "quorlin-warm-2"}));
}

}  // namespace
}  // namespace quorlin
