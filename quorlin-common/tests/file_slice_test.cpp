/*
 * Tests SharedBytes, a reference-counted byte view whose slices share one buffer, and FileSlice, a
 * range over a FileHandle whose cuts keep absolute offsets into that handle. Helpers build
 * counting byte patterns, so any read can be checked by its first value and its length; they also
 * catch Panic to compare its text, and supply a handle whose reads always fail. The tests cover
 * debug text, slicing in place, range panics with their exact messages, owner lifetime across
 * slices and reads, copies made from several threads, and handle errors passed through.
 */
#include "quorlin/common/file_slice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts up from first and wraps past 255 as uint8_t, so in iota_bytes(1000) the byte at offset k
// is k % 256, and a cut [a, b) reads as iota_bytes(b - a, a).
Bytes iota_bytes(size_t n, uint8_t first = 0) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The panic text of `action`, or "" when it does not panic.
std::string panic_text(const std::function<void()>& action) {
  // Only Panic is caught here; any other exception leaves the lambda and fails the test.
  try {
    action();
  } catch (const Panic& p) {
    return p.message();
  }
  return "";
}

struct PanicCase {
  const char* name;
  std::function<void()> action;
  std::string expected;
};

// Runs every case even after one fails, and labels each mismatch with its name.
void expect_panics(std::span<const PanicCase> cases) {
  for (const auto& c : cases) EXPECT_EQ(panic_text(c.action), c.expected) << c.name;
}

// A failed read records a failure and returns empty bytes, so the comparison that follows still
// runs.
Bytes read(const FileSlice& slice) {
  auto bytes = slice.read_all();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? bytes->to_vec() : Bytes{};
}

// A handle that fails every read, as a broken file would.
class FailingHandle final : public FileHandle {
 public:
  // A fixed length of 100 lets slicing work as usual, so only the reads fail.
  size_t len() const override { return 100; }
  std::string debug() const override { return "FailingHandle"; }
  // The requested range is ignored, and every read returns the same UnexpectedEof error.
  IoResult<SharedBytes> read_bytes(size_t, size_t) const override {
    return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "short read"));
  }
};

TEST(SharedBytes, DebugShowsAtMostTenBytes) {
  struct Case {
    size_t len;
    std::string expected;
  };
  // At most the first ten bytes are listed, but len is always the full length, so 11 and 25 show
  // the same list.
  const Case cases[] = {
      {0, "SharedBytes([], len=0)"},
      {3, "SharedBytes([1, 2, 3], len=3)"},
      {9, "SharedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9], len=9)"},
      {10, "SharedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=10)"},
      {11, "SharedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=11)"},
      {25, "SharedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=25)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SharedBytes::from_vec(iota_bytes(c.len, 1)).debug(), c.expected) << c.len;
  }
  // Bytes print as unsigned decimals, so 255 stays 255.
  EXPECT_EQ(SharedBytes::from_vec({255, 0}).debug(), "SharedBytes([255, 0], len=2)");
}

TEST(SharedBytes, CuttingSharesStorage) {
  const SharedBytes whole = SharedBytes::from_vec(iota_bytes(20));
  // slice(5, 15) of 0..19 holds bytes 5 to 14 and starts five bytes into the same buffer.
  const SharedBytes part = whole.slice(5, 15);
  EXPECT_EQ(part.data(), whole.data() + 5) << "no byte may be copied";
  EXPECT_EQ(part.to_vec(), iota_bytes(10, 5));
  EXPECT_EQ(part.slice(2, 4).to_vec(), (Bytes{7, 8}));
  // Equality compares contents, not addresses: a slice equals a fresh copy of its bytes, and two
  // slices of equal length with different bytes differ.
  EXPECT_EQ(part.slice(2, 4), SharedBytes::from_vec({7, 8})) << "equal by content";
  EXPECT_NE(part.slice(2, 4), part.slice(3, 5));
  EXPECT_EQ(part.slice(4, 4), SharedBytes::empty());

  // part spans offsets 5 to 15 of whole, so split_at(4) gives 5..9 and 9..15, and right starts at
  // whole + 9 with six bytes.
  auto [left, right] = part.split_at(4);
  EXPECT_EQ(left.to_vec(), (Bytes{5, 6, 7, 8}));
  EXPECT_EQ(right.data(), whole.data() + 9);
  EXPECT_EQ(right.len(), 6u);

  SharedBytes moving = part;
  // From offset 5 with length 10, advance(3) moves to offset 8 with length 7; the later advance(7)
  // takes exactly the rest, which is allowed.
  moving.advance(3);
  EXPECT_EQ(moving.data(), whole.data() + 8);
  EXPECT_EQ(moving.len(), 7u);
  EXPECT_EQ(part.len(), 10u) << "advance changes only its own value";
  moving.advance(7);
  EXPECT_TRUE(moving.is_empty());

  // read_bytes on SharedBytes returns a view of the same storage.
  auto read = whole.read_bytes(18, 20);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->data(), whole.data() + 18);
}

TEST(SharedBytes, RangeViolationsPanic) {
  const SharedBytes bytes = SharedBytes::from_vec(iota_bytes(10));
  // split_at and advance share the text "mid > len"; an empty SharedBytes still panics on a cut
  // past its zero length.
  const PanicCase cases[] = {
      {"slice end", [&] { (void)bytes.slice(0, 11); }, "range end index 11 out of range for slice of length 10"},
      {"slice order", [&] { (void)bytes.slice(6, 5); }, "slice index starts at 6 but ends at 5"},
      {"read_bytes", [&] { (void)bytes.read_bytes(3, 12); }, "range end index 12 out of range for slice of length 10"},
      {"split_at", [&] { (void)bytes.split_at(11); }, "mid > len"},
      {"advance", [&] { SharedBytes b = bytes; b.advance(11); }, "mid > len"},
      {"empty slice", [&] { (void)SharedBytes::empty().slice(0, 1); },
       "range end index 1 out of range for slice of length 0"},
  };
  expect_panics(cases);
  // None of the panics changed the original bytes.
  EXPECT_EQ(bytes.len(), 10u);
  // The edges themselves are fine.
  EXPECT_EQ(panic_text([&] { (void)bytes.slice(10, 10); (void)bytes.split_at(10); }), "");
}

TEST(SharedBytes, OwnerLivesUntilTheLastReference) {
  struct Storage {
    Bytes bytes = iota_bytes(64);
  };
  auto storage = std::make_shared<const Storage>();
  std::weak_ptr<const Storage> watch = storage;
  // from_owner ties the view to the shared storage, so once storage is reset only the SharedBytes
  // and FileSlice copies keep it alive.
  SharedBytes bytes = SharedBytes::from_owner(storage, storage->bytes);
  storage.reset();

  FileSlice file(bytes);
  FileSlice part = file.slice(10, 20);
  bytes = SharedBytes::empty();
  file = FileSlice::empty();
  ASSERT_FALSE(watch.expired()) << "a slice still refers to it";
  auto read = part.read_all();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_vec(), iota_bytes(10, 10));
  part = FileSlice();
  // After part is cleared, the SharedBytes returned by read_all still holds the owner; only
  // dropping it lets the storage go.
  EXPECT_FALSE(watch.expired()) << "the bytes read out keep it too";
  read = SharedBytes::empty();
  EXPECT_TRUE(watch.expired());
}

// Four threads copy one FileSlice and cut and read from it 2000 times each, with the storage owned
// only through the slice. Each byte read at offset i % 256 equals i % 256, so the total must be
// four times that sum.
TEST(SharedBytes, ReferenceCountingIsThreadSafe) {
  auto storage = std::make_shared<const Bytes>(iota_bytes(256));
  std::weak_ptr<const Bytes> watch = storage;
  const FileSlice file(SharedBytes::from_owner(storage, *storage));
  storage.reset();
  std::atomic<uint64_t> sum = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([file, &sum] {
      uint64_t local = 0;
      for (size_t i = 0; i < 2000; ++i) {
        // prefix(0) is empty, so part.len() adds nothing; the cut only takes and releases
        // references.
        const FileSlice part = file.skip(i % 256).prefix(0);
        const auto byte = file.read_bytes(i % 256, i % 256 + 1);
        local += byte->as_slice()[0] + part.len();
      }
      sum += local;
    });
  }
  for (auto& t : threads) t.join();
  uint64_t expected = 0;
  for (size_t i = 0; i < 2000; ++i) expected += i % 256;
  EXPECT_EQ(sum.load(), 4 * expected);
  EXPECT_FALSE(watch.expired());
}

TEST(FileSlice, EmptySlice) {
  const FileSlice empty = FileSlice::empty();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.is_empty());
  auto bytes = empty.read_all();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->len(), 0u);
  // The debug form names the handle and the absolute range of the slice.
  EXPECT_EQ(empty.debug(), "FileSlice(SharedBytes([], len=0), 0..0)");
  EXPECT_TRUE(FileSlice(SharedBytes::from_vec({})).is_empty());
}

TEST(FileSlice, CutsKeepAbsoluteOffsets) {
  const FileSlice file(SharedBytes::from_vec(iota_bytes(1000, 0)));
  // skip(100) then prefix(10) gives absolute 100..110, and the result still refers to the file's
  // own handle.
  const FileSlice part = file.skip(100).prefix(10);
  EXPECT_EQ(part.start(), 100u);
  EXPECT_EQ(part.end(), 110u);
  EXPECT_EQ(part.handle(), file.handle()) << "slices stay flat over one handle";
  EXPECT_TRUE(part.debug().starts_with("FileSlice(SharedBytes([0, 1, 2, 3, 4, 5, 6, 7, 8, 9], len=1000), "));
  EXPECT_TRUE(part.debug().ends_with(", 100..110)")) << part.debug();
  EXPECT_EQ(read(part), iota_bytes(10, 100));

  struct Case {
    const char* name;
    FileSlice slice;
    size_t start;
    size_t end;
  };
  const FileSlice mid = file.slice(200, 300);
  // Each cut is relative to mid, which spans 200..300: slice(10, 20) gives 210..220, suffix(5)
  // gives 295..300, suffix(0) gives an empty 300..300, and split(0) gives an empty left part at
  // 200.
  const Case cases[] = {
      {"slice", mid.slice(10, 20), 210, 220},
      {"skip", mid.skip(40), 240, 300},
      {"skip all", mid.skip(100), 300, 300},
      {"prefix", mid.prefix(5), 200, 205},
      {"suffix", mid.suffix(5), 295, 300},
      {"suffix all", mid.suffix(100), 200, 300},
      {"suffix none", mid.suffix(0), 300, 300},
      {"split left", FileSlice(mid).split(30).first, 200, 230},
      {"split right", FileSlice(mid).split(30).second, 230, 300},
      {"split 0 left", FileSlice(mid).split(0).first, 200, 200},
      {"split 0 right", FileSlice(mid).split(0).second, 200, 300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.slice.start(), c.start) << c.name;
    EXPECT_EQ(c.slice.end(), c.end) << c.name;
    EXPECT_EQ(c.slice.len(), c.end - c.start) << c.name;
    // The cast matches the wrap of iota_bytes; start 240 begins with byte 240.
    EXPECT_EQ(read(c.slice), iota_bytes(c.end - c.start, static_cast<uint8_t>(c.start))) << c.name;
  }
}

TEST(FileSlice, ReadsShareTheHandleStorage) {
  const SharedBytes bytes = SharedBytes::from_vec(iota_bytes(50));
  const FileSlice file(bytes);
  // read_bytes is relative to the slice: 10 + 5 to 10 + 8 gives absolute 15..18, returned in
  // place.
  auto read = file.slice(10, 40).read_bytes(5, 8);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->data(), bytes.data() + 15);
  EXPECT_EQ(read->to_vec(), (Bytes{15, 16, 17}));
}

TEST(FileSlice, RangeViolationsPanicWithTheirText) {
  // file covers absolute 10..60 of a 100-byte handle, so its length is 50, and the assertion texts
  // compare against that range.
  const FileSlice file = FileSlice(SharedBytes::from_vec(iota_bytes(100))).slice(10, 60);  // len 50
  // The start check runs first, so slice(51, 3) reports the start and not the reversed order;
  // skip, suffix and SIZE_MAX fail on the start, while prefix and split fail on the end.
  // read_bytes compares the end with the length itself, but a reversed read reaches the shared
  // bytes, whose message gives absolute offsets 10 + 5 and 10 + 4.
  const PanicCase cases[] = {
      {"start past end", [&] { (void)file.slice(51, 52); }, "assertion failed: start <= orig_range.end"},
      {"start checked first", [&] { (void)file.slice(51, 3); }, "assertion failed: start <= orig_range.end"},
      {"reversed", [&] { (void)file.slice(20, 10); }, "assertion failed: end >= start"},
      {"end past end", [&] { (void)file.slice(0, 51); }, "assertion failed: end <= orig_range.end"},
      {"huge from", [&] { (void)file.slice(SIZE_MAX, SIZE_MAX); }, "assertion failed: start <= orig_range.end"},
      {"skip", [&] { (void)file.skip(51); }, "assertion failed: start <= orig_range.end"},
      {"prefix", [&] { (void)file.prefix(51); }, "assertion failed: end <= orig_range.end"},
      {"suffix", [&] { (void)file.suffix(51); }, "assertion failed: start <= orig_range.end"},
      {"split", [&] { (void)FileSlice(file).split(51); }, "assertion failed: end <= orig_range.end"},
      {"read past end", [&] { (void)file.read_bytes(0, 51); },
       "end of requested range exceeds the fileslice length (51 > 50)"},
      {"read reversed", [&] { (void)file.read_bytes(5, 4); }, "slice index starts at 15 but ends at 14"},
  };
  expect_panics(cases);
  // Reading exactly the full length does not panic; an ASSERT inside the lambda would only return
  // from the lambda.
  EXPECT_EQ(panic_text([&] { ASSERT_TRUE(file.read_bytes(0, 50).has_value()); }), "");
}

TEST(FileSlice, PassesHandleErrorsThrough) {
  // A FileSlice built from a handle spans its whole reported length, 0..100.
  const FileSlice file(std::make_shared<const FailingHandle>());
  EXPECT_EQ(file.len(), 100u);
  EXPECT_EQ(file.debug(), "FileSlice(FailingHandle, 0..100)");
  // Both the full read and a read through a cut slice return the handle's error unchanged in kind
  // and message.
  for (const auto& result : {file.read_all(), file.skip(10).read_bytes(0, 5)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
    EXPECT_EQ(result.error().message(), "short read");
  }
}

}  // namespace
}  // namespace quorlin
