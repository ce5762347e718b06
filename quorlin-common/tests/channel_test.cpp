#include "quorlin/common/channel.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

using namespace std::chrono_literals;

TEST(Channel, QueuesInOrderUpToCapacity) {
  auto [tx, rx] = channel<int>(3);
  EXPECT_EQ(tx.capacity(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
  auto full = tx.try_send(99);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, TrySendError<int>::Kind::Full);
  EXPECT_EQ(full.error().value, 99);
  EXPECT_EQ(rx.len(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_recv(), i);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvTimeoutError::Timeout);
}

TEST(Channel, ZeroCapacityIsRejected) {
  try {
    (void)channel<int>(0);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "channel capacity must be at least 1");
  }
}

TEST(Channel, EveryCopyIsAnEnd) {
  auto [tx, rx] = channel<int>(4);
  {
    Sender<int> moved = std::move(tx);  // a move adds no end, and its source holds none
    Sender<int> copy = moved;
    { Sender<int> released = std::move(moved); }
    EXPECT_FALSE(rx.is_disconnected());
    ASSERT_TRUE(copy.send(1).has_value());
    Sender<int> replaced = copy;
    replaced = copy;  // assignment releases the end it held
  }
  EXPECT_TRUE(rx.is_disconnected());
  EXPECT_EQ(rx.recv(), 1);  // queued messages outlive the senders
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), TryRecvError::Disconnected);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvTimeoutError::Disconnected);
}

// Several producers and consumers over a small buffer, so that both sides
// block; the consumers stop only because every sender is gone.
TEST(Channel, ReceiversEndOnceSendersAreGoneAndQueueDrained) {
  constexpr int kProducers = 4, kConsumers = 3, kPerProducer = 500;
  auto [tx, rx] = channel<std::pair<int, int>>(4);

  std::vector<JoinHandle<std::vector<std::pair<int, int>>>> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.push_back(*spawn_thread("consumer", kDefaultStackSize, [rx = rx] mutable {
      std::vector<std::pair<int, int>> got;
      while (auto message = rx.recv()) got.push_back(*message);
      return got;
    }));
  }
  std::vector<JoinHandle<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(*spawn_thread("producer", kDefaultStackSize, [tx = tx, p] mutable {
      for (int i = 0; i < kPerProducer; ++i) QUORLIN_ASSERT(tx.send({p, i}).has_value());
    }));
  }
  { auto released_tx = std::move(tx); }
  { auto released_rx = std::move(rx); }
  for (auto& p : producers) ASSERT_TRUE(p.join().has_value());

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (auto& c : consumers) {
    auto got = c.join().value();
    std::vector<int> last(kProducers, -1);
    for (auto [p, i] : got) {
      EXPECT_GT(i, last[p]) << "a producer's messages arrived out of order";
      last[p] = i;
      ++seen[p * kPerProducer + i];
    }
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

// Senders blocked on a full channel fail once every receiver is gone, and get
// their message back; messages left in the queue are released.
TEST(Channel, SendersFailOnceReceiversAreGone) {
  constexpr int kSenders = 4;
  auto [tx, rx] = channel<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(-1);
  ASSERT_TRUE(tx.send(queued).has_value());

  std::vector<JoinHandle<int>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(*spawn_thread("sender", kDefaultStackSize, [tx = tx, s] mutable {
      auto sent = tx.send(std::make_shared<int>(s));
      return sent ? -1 : *sent.error().value;  // the message that came back
    }));
  }
  // One receiver clone takes a message (freeing a slot that one blocked
  // sender fills), then every receiver goes away.
  Receiver<std::shared_ptr<int>> second = rx;
  EXPECT_EQ(*second.recv().value(), -1);
  { auto released = std::move(second); }
  { auto released = std::move(rx); }

  int refused = 0;
  for (auto& s : senders) refused += s.join().value() >= 0;
  EXPECT_GE(refused, kSenders - 1);  // at most one sender got into the freed slot
  EXPECT_EQ(queued.use_count(), 1);
  EXPECT_TRUE(tx.is_disconnected());
  auto late = tx.send(queued);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().value, queued);
  EXPECT_EQ(tx.try_send(queued).error().kind, TrySendError<std::shared_ptr<int>>::Kind::Disconnected);
}

TEST(Channel, RecvForWakesOnSend) {
  auto [tx, rx] = channel<int>(1);
  auto sender = spawn_thread("late-sender", kDefaultStackSize, [tx = std::move(tx)] mutable {
    QUORLIN_ASSERT(tx.send(5).has_value());
  });
  ASSERT_TRUE(sender.has_value());
  EXPECT_EQ(rx.recv_for(10s), 5);
  ASSERT_TRUE(sender->join().has_value());
  EXPECT_EQ(rx.recv_for(10s).error(), RecvTimeoutError::Disconnected);
}

}  // namespace
}  // namespace quorlin
