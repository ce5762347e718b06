/*
 * Tests of WarmingState, which holds weak references to warmers and runs them on each new searcher
 * generation, and of IndexReader calling warmers on open and reload. TestWarmer records each warm
 * and garbage-collect call in a shared log, along with the thread it ran on. The fixture's manual
 * reader starts at generation 0 and gives the next id on each reload. WarmingState runs warmers on
 * the caller for one thread or on a pool otherwise, and records the generations it warmed. Once a
 * warmed generation has died, a pass calls each remaining warmer's garbage_collect with the live
 * generations; passes run on a thread named "quorlin-warm-gc" or directly through
 * gc_pass_for_test.
 */
#include "quorlin/reader/warming.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quorlin/common/mutex.h"
#include "quorlin/common/thread.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/testing/app_schema.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// What the warmers of one test did, in order: "<name> warm <id>" and
// "<name> gc <live ids>".
using Log = Mutex<std::vector<std::string>>;

class TestWarmer final : public Warmer {
 public:
  TestWarmer(std::string name, Log& log, bool fails = false) : name_(std::move(name)), log_(log), fails_(fails) {}

  // The call is logged before the failure check, so a failing warmer still leaves a "warm" entry.
  Result<void> warm(const Searcher& searcher) override {
    log_.lock_ignoring_poison()->push_back(name_ + " warm " + std::to_string(searcher.generation_id()));
    threads_.lock_ignoring_poison()->push_back(std::string(current_thread_name()));
    if (fails_) return std::unexpected(EngineError::invalid_argument(name_ + " failed"));
    return {};
  }

  void garbage_collect(std::span<const TrackedSearcherGeneration> live) override {
    std::string entry = name_ + " gc";
    // Lists the ids of the live generations passed in, for example "w gc 2".
    for (const TrackedSearcherGeneration& generation : live) entry += fmt::format(" {}", generation->generation_id());
    log_.lock_ignoring_poison()->push_back(entry);
    gc_threads_.lock_ignoring_poison()->push_back(std::string(current_thread_name()));
  }

  // Both accessors return copies taken under the lock, so callers can inspect them while warmer
  // threads keep writing.
  std::vector<std::string> threads() { return *threads_.lock_ignoring_poison(); }
  std::vector<std::string> gc_threads() { return *gc_threads_.lock_ignoring_poison(); }

 private:
  std::string name_;
  // Only a reference is kept, so the log must outlive the warmer.
  Log& log_;
  bool fails_;
  Mutex<std::vector<std::string>> threads_;
  Mutex<std::vector<std::string>> gc_threads_;
};

// A manual reader over an empty index: each reload gives a searcher with the
// next generation id, tracked in the reader's inventory.
class WarmingTest : public ::testing::Test {
 protected:
  // IndexReader has no default state here, so the optional is filled in the body once index_
  // exists.
  WarmingTest() : index_(Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value()) {
    IndexReaderOptions options;
    options.reload_policy = ReloadPolicy::Manual;
    reader_.emplace(IndexReader::open_with_options(index_, std::move(options)).value());
  }

  // Every call reloads first, so successive calls return generations 1, 2 and so on.
  std::shared_ptr<const Searcher> next_searcher() {
    EXPECT_TRUE(reader_->reload().has_value());
    return reader_->searcher();
  }

  std::shared_ptr<WarmingState> state_with(size_t threads, const std::vector<std::shared_ptr<TestWarmer>>& warmers) {
    // Only weak references reach the state, so dropping a test's shared_ptr releases that warmer.
    std::vector<std::weak_ptr<Warmer>> weak(warmers.begin(), warmers.end());
    return WarmingState::create(threads, std::move(weak), reader_->generation_inventory());
  }

  std::vector<std::string> log() { return *log_.lock_ignoring_poison(); }

  Index index_;
  std::optional<IndexReader> reader_;
  Log log_;
};

// `none` has no warmers, and `gone` lost its only warmer before any warming. Neither starts a GC
// thread or records warmed ids, and `gone` drops its dead reference, leaving 0 warmers.
TEST_F(WarmingTest, WithoutLiveWarmersNothingStarts) {
  auto released = std::make_shared<TestWarmer>("released", log_);
  const std::shared_ptr<WarmingState> none = state_with(4, {});
  const std::shared_ptr<WarmingState> gone = state_with(4, {released});
  released.reset();

  for (int i = 0; i < 3; ++i) {
    const std::shared_ptr<const Searcher> searcher = next_searcher();
    ASSERT_TRUE(none->warm_new_generation(*searcher).has_value());
    ASSERT_TRUE(gone->warm_new_generation(*searcher).has_value());
  }
  for (const auto& state : {none, gone}) {
    EXPECT_FALSE(state->has_gc_thread_for_test());
    EXPECT_THAT(state->warmed_generation_ids_for_test(), IsEmpty());
    EXPECT_EQ(state->num_warmers_for_test(), 0u);  // the dead reference is dropped
  }
  EXPECT_THAT(log(), IsEmpty());
}

// On one thread, warmers run in the given order on the caller. The second fails, so the third
// never runs, and the error returned is the second's.
TEST_F(WarmingTest, OnOneThreadWarmersRunInOrderAndTheFirstFailureStopsTheRest) {
  auto first = std::make_shared<TestWarmer>("first", log_);
  auto second = std::make_shared<TestWarmer>("second", log_, /*fails=*/true);
  auto third = std::make_shared<TestWarmer>("third", log_);
  const std::shared_ptr<WarmingState> state = state_with(1, {first, second, third});

  const std::shared_ptr<const Searcher> searcher = next_searcher();
  const Result<void> warmed = state->warm_new_generation(*searcher);
  ASSERT_FALSE(warmed.has_value());
  EXPECT_EQ(*warmed.error().text(), "second failed");
  EXPECT_THAT(log(), ElementsAre("first warm 1", "second warm 1"));
  EXPECT_THAT(first->threads(), ElementsAre(std::string(current_thread_name())));
  // Counted as warmed although warming failed.
  EXPECT_THAT(state->warmed_generation_ids_for_test(), ElementsAre(1u));
  EXPECT_TRUE(state->has_gc_thread_for_test());
}

// Both warmers run even though the first fails, so the log holds both entries in either order.
// Each ran once on one of the two pool threads.
TEST_F(WarmingTest, SeveralThreadsRunEveryWarmerOnTheWarmingPool) {
  auto first = std::make_shared<TestWarmer>("first", log_, /*fails=*/true);
  auto second = std::make_shared<TestWarmer>("second", log_);
  // Three threads allowed, two warmers: a pool of two.
  const std::shared_ptr<WarmingState> state = state_with(3, {first, second});

  const std::shared_ptr<const Searcher> searcher = next_searcher();
  const Result<void> warmed = state->warm_new_generation(*searcher);
  ASSERT_FALSE(warmed.has_value());
  EXPECT_EQ(*warmed.error().text(), "first failed");
  EXPECT_THAT(log(), UnorderedElementsAre("first warm 1", "second warm 1"));
  for (const auto& warmer : {first, second}) {
    ASSERT_EQ(warmer->threads().size(), 1u);
    EXPECT_THAT(warmer->threads()[0], ::testing::AnyOf("quorlin-warm-0", "quorlin-warm-1"));
  }
}

TEST_F(WarmingTest, GarbageCollectionRunsOnlyOnceAWarmedGenerationHasDied) {
  auto first = std::make_shared<TestWarmer>("first", log_);
  auto second = std::make_shared<TestWarmer>("second", log_);
  const std::shared_ptr<WarmingState> state = state_with(1, {first, second});

  std::shared_ptr<const Searcher> one = next_searcher();
  ASSERT_TRUE(state->warm_new_generation(*one).has_value());
  std::shared_ptr<const Searcher> two = next_searcher();
  ASSERT_TRUE(state->warm_new_generation(*two).has_value());
  log_.lock_ignoring_poison()->clear();

  // Generations 1 and 2 live (and 0, held by nobody but never warmed).
  state->gc_pass_for_test();
  EXPECT_THAT(log(), IsEmpty());

  // Releasing `one` kills generation 1, and releasing `second` leaves only `first` to be called.
  one.reset();
  second.reset();  // a released warmer is dropped and never called again
  state->gc_pass_for_test();
  // The reader's current searcher is `two`, so 2 is the only live one.
  EXPECT_THAT(log(), ElementsAre("first gc 2"));
  // The dead generation 1 is removed from the warmed ids, leaving 2.
  EXPECT_THAT(state->warmed_generation_ids_for_test(), ElementsAre(2u));
  EXPECT_EQ(state->num_warmers_for_test(), 1u);

  // No further warmed generation has died, so this pass logs nothing new.
  state->gc_pass_for_test();
  EXPECT_THAT(log(), ElementsAre("first gc 2"));
}

TEST_F(WarmingTest, TheGcThreadCollectsWithinAboutASecond) {
  auto warmer = std::make_shared<TestWarmer>("w", log_);
  const std::shared_ptr<WarmingState> state = state_with(1, {warmer});
  std::shared_ptr<const Searcher> warmed = next_searcher();
  ASSERT_TRUE(state->warm_new_generation(*warmed).has_value());
  // `current` keeps generation 2 alive after `warmed` releases generation 1.
  const std::shared_ptr<const Searcher> current = next_searcher();
  warmed.reset();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 20 ms for up to 10 s until the GC thread has called the warmer.
  while (warmer->gc_threads().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(warmer->gc_threads(), ::testing::Contains("quorlin-warm-gc"));
  EXPECT_THAT(log(), ::testing::Contains("w gc 2"));
}

TEST(IndexReaderWarming, TheReaderWarmsEverySearcherAndAFailingWarmerFailsTheOpen) {
  const Index index = Index::create(std::make_unique<RamDirectory>(), app_schema_for_test()).value();
  Log log;
  auto warmer = std::make_shared<TestWarmer>("w", log);
  IndexReaderOptions options;
  options.reload_policy = ReloadPolicy::Manual;
  options.warmers = {warmer};
  // options is passed without moving so it can be reused below with another warmer list.
  Result<IndexReader> reader = IndexReader::open_with_options(index, options);
  ASSERT_TRUE(reader.has_value());
  ASSERT_TRUE(reader->reload().has_value());
  // Opening warmed generation 0 and the reload warmed generation 1.
  EXPECT_THAT(*log.lock_ignoring_poison(), ElementsAre("w warm 0", "w warm 1"));

  auto failing = std::make_shared<TestWarmer>("bad", log, /*fails=*/true);
  options.warmers = {failing};
  // A warmer that fails during open fails the open itself with that warmer's error.
  const Result<IndexReader> refused = IndexReader::open_with_options(index, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*refused.error().text(), "bad failed");
}

}  // namespace
}  // namespace quorlin
