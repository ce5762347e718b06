/*
 * Tests a one-shot handoff of a Result between threads. A FutureResult is either built around a
 * finished Result, or made by create together with a sender that another thread fills in. wait
 * consumes the future and yields the sent value or error. If the sender is destroyed without
 * sending, wait yields a SystemError that carries the text given to create.
 */
#include "quorlin/common/future_result.h"

#include <gtest/gtest.h>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

TEST(FutureResult, ImmediateResultIsReturnedAsIs) {
  // A future built straight from a Result has no sender, so wait hands back the wrapped value or
  // error unchanged.
  EXPECT_TRUE(FutureResult<void>(Result<void>{}).wait().has_value());
  EXPECT_EQ(FutureResult<int>(Result<int>(3)).wait(), 3);
  auto failed = FutureResult<int>(std::unexpected(EngineError::invalid_argument("x"))).wait();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::InvalidArgument);
}

TEST(FutureResult, WorkerResultPassesThrough) {
  // The text passed to create is used only when the sender dies unsent, so in this case it never
  // appears.
  auto [future, sender] = FutureResult<uint64_t>::create("A segment_updater future did not succeed. This should never happen.");
  // The lambda is mutable because sending needs a non-const sender that the lambda owns by value.
  auto worker = spawn_thread("updater", kDefaultStackSize, [sender = std::move(sender)] mutable {
    QUORLIN_ASSERT(sender.send(Result<uint64_t>(17)).has_value());
  });
  ASSERT_TRUE(worker.has_value());
  EXPECT_EQ(std::move(future).wait(), 17u);
  ASSERT_TRUE(worker->join().has_value());

  auto [failing, failing_sender] = FutureResult<uint64_t>::create("unused");
  // A send on the waiting thread before wait is held until wait takes it.
  ASSERT_TRUE(failing_sender.send(std::unexpected(EngineError::system_error("Segment updater killed"))).has_value());
  auto result = std::move(failing).wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(*result.error().text(), "Segment updater killed");
}

TEST(FutureResult, DroppedSenderGivesTheFailureText) {
  auto [future, sender] = FutureResult<void>::create("One of the callback panicked.");
  // The panic unwinds the thread and destroys the captured sender before send is reached, so the
  // future receives the fallback error.
  auto callbacks = spawn_thread("watch-callbacks", kDefaultStackSize, [sender = std::move(sender)] mutable {
    panic("callback failed");  // the sender goes with the thread's unwinding
    (void)sender.send({});
  });
  ASSERT_TRUE(callbacks.has_value());
  auto result = std::move(future).wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), EngineError::Kind::SystemError);
  // The create text is wrapped in quotes after the SystemError prefix.
  EXPECT_EQ(result.error().to_string(), "System error.'One of the callback panicked.'");
  // join reports failure for a thread that panicked.
  EXPECT_FALSE(callbacks->join().has_value());
}

}  // namespace
}  // namespace quorlin
