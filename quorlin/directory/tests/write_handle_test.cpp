/*
 * Tests WriteHandle, a buffer in front of a TerminatingWrite, using RecordingWriter, which appends
 * what it takes to a Sink and can be scripted to fail or to take nothing. A write that fits is
 * held until a later write no longer fits. A write at least as long as the capacity goes straight
 * through, after any held bytes. terminate drains the buffer and then calls the inner flush and
 * terminate, stopping at the first error. write_all retries Interrupted and turns a zero-byte
 * write into WriteZero.
 */
#include "quorlin/directory/write_handle.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quorlin {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Records what reaches it. Each write takes at most `max_take` bytes, and the
// scripted outcomes (an error, or 0 bytes taken) are used first, one per
// write.
struct Sink {
  // Bytes the writer accepted, in the order they arrived.
  std::string content;
  std::vector<size_t> write_sizes;  // the size asked of each write
  std::vector<std::string> events;  // "flush", "terminate"
  // Consumed front first, one slot per write call, before max_take applies.
  std::deque<IoResult<size_t>> scripted;
  // Caps each write's take; SIZE_MAX means no cap, so the whole request is taken.
  size_t max_take = SIZE_MAX;
};

class RecordingWriter final : public TerminatingWrite {
 public:
  explicit RecordingWriter(Sink& sink) : sink_(sink) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    // Recorded before the scripted outcome is used, so a failed or empty write still shows up as
    // an attempt.
    sink_.write_sizes.push_back(bytes.size());
    if (!sink_.scripted.empty()) {
      // Taken apart here rather than copied whole: g++ 12 cannot follow a
      // copied IoResult and reports its error as maybe unset.
      const IoResult<size_t>& outcome = sink_.scripted.front();
      if (!outcome) {
        IoError error = outcome.error();
        sink_.scripted.pop_front();
        return std::unexpected(std::move(error));
      }
      const size_t scripted_take = *outcome;
      sink_.scripted.pop_front();
      // A nonzero scripted value only uses up its slot; the amount taken still comes from
      // max_take.
      if (scripted_take == 0) return 0;
    }
    const size_t taken = std::min(bytes.size(), sink_.max_take);
    sink_.content.append(bytes.begin(), bytes.begin() + taken);
    return taken;
  }
  IoResult<void> flush() override {
    sink_.events.push_back("flush");
    return {};
  }
  IoResult<void> terminate() override {
    sink_.events.push_back("terminate");
    return {};
  }

 private:
  Sink& sink_;
};

// The writer keeps a reference to `sink`, so the sink must outlive the handle, whose destructor
// can still write into it.
WriteHandle handle_over(Sink& sink, size_t capacity) {
  return WriteHandle(std::make_unique<RecordingWriter>(sink), capacity);
}

TEST(WriteHandle, BuffersUntilFullThenPassesLongWritesStraightThrough) {
  struct Case {
    const char* label;
    std::vector<std::string> writes;
    std::vector<size_t> inner_writes;  // sizes the inner writer saw before terminate
  };
  const Case cases[] = {
      {"fits the buffer", {"ab", "cd"}, {}},
      {"fills the buffer exactly", {"ab", "cd", "e"}, {4}},
      {"longer than the buffer", {"abcdefg"}, {7}},
      {"exactly the capacity goes straight", {"abcd"}, {4}},
      {"buffered bytes go before a long write", {"ab", "cdefgh"}, {2, 6}},
      {"empty writes", {"", "", "a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sink sink;
    {
      // Capacity 4: "ab" then "cd" fill the buffer exactly without reaching the inner writer, and
      // only the following "e" forces those 4 bytes out.
      WriteHandle handle = handle_over(sink, 4);
      std::string all;
      for (const std::string& w : c.writes) {
        // Each write reports its full size as taken, even when the bytes only went into the
        // buffer.
        ASSERT_EQ(handle.write(bytes_of(w)), w.size());
        all += w;
      }
      EXPECT_EQ(sink.write_sizes, c.inner_writes);
      ASSERT_TRUE(handle.terminate().has_value());
      EXPECT_EQ(sink.content, all);
    }
    // Checked after the handle is destroyed, so this also shows that destroying a terminated
    // handle adds no event.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"flush", "terminate"}));
  }
}

TEST(WriteHandle, WriteAllCrossesTheBufferAtEverySize) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += static_cast<char>('a' + i % 26);
  // Capacities and piece sizes on both sides of each other, with the inner writer taking 2 bytes
  // at a time, so every mix of buffering, pass-through and partial inner writes is crossed.
  for (size_t capacity : {1u, 3u, 7u, 8u, 9u}) {
    for (size_t piece = 1; piece <= 10; ++piece) {
      Sink sink;
      sink.max_take = 2;  // the inner writer takes little at a time
      WriteHandle handle = handle_over(sink, capacity);
      for (size_t at = 0; at < text.size(); at += piece) {
        ASSERT_TRUE(handle.write_all(bytes_of(text).subspan(at, std::min(piece, text.size() - at))).has_value());
      }
      // Without this flush the last bytes could still sit in the buffer.
      ASSERT_TRUE(handle.flush().has_value());
      EXPECT_EQ(sink.content, text) << "capacity " << capacity << " piece " << piece;
    }
  }
}

TEST(WriteHandle, InterruptedWritesAreRetriedAndZeroWritesFail) {
  Sink sink;
  // The first write fails with Interrupted and write_all tries again; the 3 lets the retry
  // through, and the uncapped take accepts all three bytes.
  sink.scripted = {std::unexpected(IoError(IoErrorKind::Interrupted, "signal")), 3u};
  WriteHandle handle = handle_over(sink, 4);
  ASSERT_TRUE(handle.write_all(bytes_of("abc")).has_value());
  ASSERT_TRUE(handle.flush().has_value());
  EXPECT_EQ(sink.content, "abc");

  sink.scripted = {0u};
  // Ten bytes exceed the capacity of 4, so they go straight to the inner writer, which takes none.
  ASSERT_TRUE(handle.write_all(bytes_of("0123456789")).error().kind() == IoErrorKind::WriteZero);
  sink.scripted = {0u};
  // TerminatingWrite's own write_all gives the same error, with this message, without a handle in
  // front.
  auto zero = RecordingWriter(sink).write_all(bytes_of("x"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind(), IoErrorKind::WriteZero);
  EXPECT_EQ(zero.error().message(), "failed to write whole buffer");
}

TEST(WriteHandle, TerminateStopsAtTheFirstError) {
  Sink sink;
  WriteHandle handle = handle_over(sink, 8);
  ASSERT_TRUE(handle.write_all(bytes_of("abc")).has_value());
  // The errno that IoError maps to StorageFull; it fails the drain of the three buffered bytes.
  sink.scripted = {std::unexpected(IoError::from_errno(28))};
  auto result = handle.terminate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
  EXPECT_TRUE(sink.events.empty());  // neither flushed nor terminated
}

TEST(WriteHandle, VectoredWritesTakeEveryRangeInOrder) {
  Sink sink;
  sink.max_take = 3;
  RecordingWriter writer(sink);
  const std::string parts[] = {"", "abcd", "", "ef", "g"};
  std::vector<std::span<const uint8_t>> ranges;
  for (const std::string& p : parts) ranges.push_back(bytes_of(p));
  // Not vectored, so write_vectored passes only the first non-empty range to write, where max_take
  // cuts it to 3 bytes.
  EXPECT_FALSE(writer.is_write_vectored());
  // One vectored write takes from the first non-empty range only.
  EXPECT_EQ(writer.write_vectored(ranges), 3u);
  EXPECT_EQ(sink.content, "abc");
  sink.content.clear();
  // write_all_vectored keeps going across every range, skipping the empty ones, until all 7 bytes
  // are in.
  ASSERT_TRUE(writer.write_all_vectored(ranges).has_value());
  EXPECT_EQ(sink.content, "abcdefg");
}

TEST(WriteHandle, IntoInnerAndDropFlushTheBuffer) {
  Sink sink;
  {
    WriteHandle handle = handle_over(sink, 8);
    ASSERT_TRUE(handle.write_all(bytes_of("abc")).has_value());
    EXPECT_EQ(handle.buffer().size(), 3u);
    // into_inner writes the 3 held bytes to the inner writer before handing it back.
    auto inner = std::move(handle).into_inner();
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(sink.content, "abc");
  }
  Sink dropped;
  {
    WriteHandle handle = handle_over(dropped, 8);
    ASSERT_TRUE(handle.write_all(bytes_of("xy")).has_value());
  }
  EXPECT_EQ(dropped.content, "xy");
  // Destruction writes the held bytes but calls neither the inner flush nor terminate.
  EXPECT_TRUE(dropped.events.empty());
}

}  // namespace
}  // namespace quorlin
