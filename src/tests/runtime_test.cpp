#include "tarnwick/core/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "quorlin/testing/threads.h"

namespace tarnwick {
namespace {

using Answer = std::expected<int, std::string>;

// With a single worker, the first job can only finish once the second has
// run: blocking work must not hold the worker that handed it off.
TEST(Runtime, BlockingWorkDoesNotHoldTheWorker) {
  Runtime runtime(Runtime::Options{.workers = 1});
  std::promise<void> second_ran;
  std::shared_future<void> gate = second_ran.get_future().share();
  std::promise<Answer> first_done;
  std::promise<Answer> second_done;
  runtime.spawn([&] {
    runtime.spawn_blocking<int>("first", [gate]() -> Answer { gate.wait(); return 1; },
                                [&](Answer a) { first_done.set_value(std::move(a)); });
    runtime.spawn_blocking<int>("second", [&]() -> Answer { second_ran.set_value(); return 2; },
                                [&](Answer a) { second_done.set_value(std::move(a)); });
  });
  auto first = first_done.get_future();
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get(), Answer(1));
  EXPECT_EQ(second_done.get_future().get(), Answer(2));
}

TEST(Runtime, FailedAndCancelledJobsAnswerWithText) {
  std::promise<Answer> failed;
  std::promise<Answer> plain;
  std::promise<Answer> cancelled;
  auto failed_answer = failed.get_future();
  {
    Runtime runtime(Runtime::Options{.workers = 1});
    runtime.spawn_blocking<int>("picker", []() -> Answer { throw std::runtime_error("loop ended"); },
                                [&](Answer a) { failed.set_value(std::move(a)); });
    runtime.spawn_blocking<int>("job", []() -> Answer { throw 5; }, [&](Answer a) { plain.set_value(std::move(a)); });
    failed_answer.wait();
    // A task that hands off work while the runtime stops gets the cancelled
    // text. The pool's threads end only once it stops: the destructor runs.
    runtime.spawn([&] {
      while (quorlin::threads_named("tarnwick-blocking") > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      runtime.spawn_blocking<int>("late", []() -> Answer { return 0; },
                                  [&](Answer a) { cancelled.set_value(std::move(a)); });
    });
  }
  const std::string failure = failed_answer.get().error();
  EXPECT_TRUE(failure.starts_with("task ")) << failure;
  EXPECT_TRUE(failure.ends_with(" (picker) stopped on a fatal error: loop ended")) << failure;
  EXPECT_TRUE(plain.get_future().get().error().ends_with(" (job) stopped on a fatal error"));
  auto late = cancelled.get_future().get();
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().ends_with(" (late) was cancelled")) << late.error();
}

}  // namespace
}  // namespace tarnwick
