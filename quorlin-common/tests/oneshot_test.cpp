/*
 * Tests the single-value channel returned by oneshot(). A sender delivers one value to a receiver
 * across threads, dropping either side is seen by the other side, and sending a second time
 * panics. Receives report Empty while the sender is alive and has sent nothing, and SenderDropped
 * once it is gone, which also wakes a receiver blocked in recv.
 */
#include "quorlin/common/oneshot.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

using namespace std::chrono_literals;

TEST(Oneshot, DeliversOneValueAcrossThreads) {
  auto [tx, rx] = oneshot<std::string>();
  auto worker = spawn_thread("worker", kDefaultStackSize, [tx = std::move(tx)] mutable {
    QUORLIN_ASSERT(tx.send("done").has_value());
  });
  ASSERT_TRUE(worker.has_value());
  EXPECT_EQ(rx.recv(), "done");
  ASSERT_TRUE(worker->join().has_value());
  // The value is taken: a second receive finds only the gone sender.
  EXPECT_EQ(rx.try_recv().error(), OneshotRecvError::SenderDropped);
}

TEST(Oneshot, DroppedSenderWakesTheReceiver) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_EQ(rx.try_recv().error(), OneshotRecvError::Empty);
    EXPECT_EQ(rx.recv_for(1ms).error(), OneshotRecvError::Empty);
    { auto released = std::move(tx); }
    EXPECT_EQ(rx.recv().error(), OneshotRecvError::SenderDropped);
  }
  // A worker stopped by a Panic drops its sender while unwinding; the
  // receiver, already blocked, wakes.
  auto [tx, rx] = oneshot<int>();
  auto [go_tx, go_rx] = oneshot<int>();
  // The worker waits on go, so its panic comes only after the waiter thread has been spawned. Its
  // sender is then destroyed as the panic unwinds, and send is never reached.
  auto worker = spawn_thread("failing", kDefaultStackSize, [tx = std::move(tx), go = std::move(go_rx)] mutable {
    (void)go.recv();
    panic("callback failed");
    (void)tx.send(1);
  });
  ASSERT_TRUE(worker.has_value());
  auto waiter = spawn_thread("waiter", kDefaultStackSize, [rx = std::move(rx)] mutable { return rx.recv(); });
  ASSERT_TRUE(waiter.has_value());
  ASSERT_TRUE(go_tx.send(1).has_value());
  // The waiter's join yields recv's own result, which must be SenderDropped.
  EXPECT_EQ(waiter->join().value().error(), OneshotRecvError::SenderDropped);
  // The worker's join is an error because the worker thread panicked.
  EXPECT_FALSE(worker->join().has_value());
}

TEST(Oneshot, SendToAGoneReceiverReturnsTheValue) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  EXPECT_FALSE(tx.is_closed());
  { auto released = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  // With the receiver gone, send hands the value back in its error, so a move-only value is not
  // lost.
  auto sent = tx.send(std::make_unique<int>(9));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(*sent.error(), 9);
}

TEST(Oneshot, UnreceivedValueIsReleasedWithTheReceiver) {
  auto value = std::make_shared<int>(1);
  auto [tx, rx] = oneshot<std::shared_ptr<int>>();
  ASSERT_TRUE(tx.send(value).has_value());
  // Two owners: the local value and the copy held in the channel until it is received.
  EXPECT_EQ(value.use_count(), 2);
  { auto released = std::move(rx); }
  // Destroying the receiver frees the value that was sent but never received.
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Oneshot, SendingTwiceIsAPanic) {
  auto [tx, rx] = oneshot<int>();
  ASSERT_TRUE(tx.send(1).has_value());
  EXPECT_THROW((void)tx.send(2), Panic);
  // The failed second send leaves the first value in place for the receiver.
  EXPECT_EQ(rx.recv(), 1);
}

}  // namespace
}  // namespace quorlin
