/*
 * Tests the delete queue through its cursors, which hold a position in a sequence of pushed
 * operations that they publish in blocks. Pushed operations become readable through a cursor's
 * get, and a cursor created before pushes sees them while one created after a publication does
 * not. Cursors that share a starting point read the same published block, and a copied cursor
 * keeps its own position from then on. skip_to, interleaved publications and concurrent readers
 * each get their own test, with one thread pushing while several read.
 */
#include "quorlin/indexer/delete_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorlin {
namespace {

// Only the opstamp matters to these tests, so each operation is built with a null second member.
DeleteOperation op(Opstamp opstamp) { return DeleteOperation{opstamp, nullptr}; }

// Drains the cursor, returning the opstamps it sees.
std::vector<Opstamp> drain(DeleteCursor& cursor) {
  std::vector<Opstamp> seen;
  // get returns null once the cursor has reached everything published so far, which ends the loop;
  // a later push can make it non-null again.
  while (const DeleteOperation* operation = cursor.get()) {
    seen.push_back(operation->opstamp);
    cursor.advance();
  }
  return seen;
}

TEST(DeleteQueue, CursorSeesOnlyOperationsPublishedAfterIt) {
  DeleteQueue queue;
  DeleteCursor early = queue.cursor();
  queue.push(op(1));
  queue.push(op(2));
  queue.push(op(3));
  ASSERT_NE(early.get(), nullptr);
  EXPECT_EQ(early.get()->opstamp, 1u);  // the first get published all three as one block
  DeleteCursor late = queue.cursor();
  // This cursor is made after the early cursor's get published operations 1 to 3, so it starts
  // past them and sees nothing.
  EXPECT_EQ(late.get(), nullptr);
  EXPECT_EQ(drain(early), (std::vector<Opstamp>{1, 2, 3}));
}

TEST(DeleteQueue, TwoCursorsShareTheBlockTheFirstPublished) {
  DeleteQueue queue;
  DeleteCursor a = queue.cursor();
  DeleteCursor b = queue.cursor();
  queue.push(op(5));
  queue.push(op(6));
  const DeleteOperation* from_a = a.get();
  const DeleteOperation* from_b = b.get();
  ASSERT_NE(from_a, nullptr);
  EXPECT_EQ(from_a, from_b);  // one block, not two copies
  EXPECT_EQ(drain(b), (std::vector<Opstamp>{5, 6}));
  EXPECT_EQ(drain(a), (std::vector<Opstamp>{5, 6}));
}

TEST(DeleteQueue, CursorAtTheEndWaitsForLaterPushes) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  EXPECT_EQ(cursor.get(), nullptr);
  cursor.advance();  // nothing to move past
  queue.push(op(7));
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{7}));
  queue.push(op(8));
  queue.push(op(9));
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{8, 9}));
  EXPECT_EQ(cursor.get(), nullptr);
}

TEST(DeleteQueue, CopiesMoveIndependently) {
  DeleteQueue queue;
  DeleteCursor original = queue.cursor();
  for (Opstamp s : {1, 2, 3}) queue.push(op(s));
  // original now stands at opstamp 2; the copy starts there too and moves to 3 without moving
  // original.
  original.advance();
  DeleteCursor copy = original;
  copy.advance();
  EXPECT_EQ(original.get()->opstamp, 2u);
  EXPECT_EQ(copy.get()->opstamp, 3u);
}

TEST(DeleteQueue, SkipToStopsAtTheFirstOperationNotBelow) {
  struct Case {
    Opstamp skip_to;
    std::vector<Opstamp> remaining;
  };
  // Each case skips in operations 4, 8, 12: skipping to 5 passes 4 and stops at 8, skipping to 12
  // stops on 12 itself, and 13 is past all three, leaving nothing.
  const Case cases[] = {{0, {4, 8, 12}}, {4, {4, 8, 12}}, {5, {8, 12}}, {12, {12}}, {13, {}}};
  for (const Case& c : cases) {
    DeleteQueue queue;
    DeleteCursor cursor = queue.cursor();
    for (Opstamp s : {4, 8, 12}) queue.push(op(s));
    cursor.skip_to(c.skip_to);
    EXPECT_EQ(drain(cursor), c.remaining) << "skip_to " << c.skip_to;
  }
}

TEST(DeleteQueue, OperationsSpanningManyPublicationsArriveInOrder) {
  DeleteQueue queue;
  DeleteCursor slow = queue.cursor();
  DeleteCursor fast = queue.cursor();
  std::vector<Opstamp> expected;
  for (Opstamp s = 0; s < 50; ++s) {
    queue.push(op(s));
    expected.push_back(s);
    // fast drains at opstamps 0, 7, 14 and so on, so the fifty operations are published in several
    // blocks that slow must walk across in order.
    if (s % 7 == 0) (void)drain(fast);  // publishes a block now and then
  }
  EXPECT_EQ(drain(slow), expected);
}

// One thread pushes while four read through their own cursors, racing to
// publish: each reader sees every operation once, in push order.
TEST(DeleteQueue, ConcurrentReadersSeeEveryOperationInOrder) {
  constexpr Opstamp kOperations = 3000;
  DeleteQueue queue;
  // Four copies of one cursor, all taken before any push, so each reader must see every operation
  // from opstamp 0.
  std::vector<DeleteCursor> cursors(4, queue.cursor());
  std::vector<std::vector<Opstamp>> seen(cursors.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < cursors.size(); ++i) {
    readers.emplace_back([&, i] {
      // A reader stops only after counting every operation, yielding while its cursor has nothing
      // new.
      while (seen[i].size() < kOperations) {
        if (const DeleteOperation* operation = cursors[i].get()) {
          seen[i].push_back(operation->opstamp);
          cursors[i].advance();
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<Opstamp> expected;
  for (Opstamp s = 0; s < kOperations; ++s) {
    queue.push(op(s));
    expected.push_back(s);
  }
  // The joins wait for every reader to reach 3000 operations before the results are compared.
  for (std::thread& reader : readers) reader.join();
  for (const std::vector<Opstamp>& got : seen) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quorlin
