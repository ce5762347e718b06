/*
 * Checks the writer's output byte for byte on small tables, the key header and index-key
 * shortening rules, the panics on out-of-order keys and gaps between ranges, the 4000-byte block
 * boundary, when blocks are compressed, and that sink errors come back from insert or finish.
 */
#include "quorlin/sstable/sstable_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "failing_sink.h"
#include "quorlin/common/panic.h"
#include "sstable_test_support.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::bytes_of;

// Returns the Panic's message, or "no panic" when the action finishes, so each case compares one
// string; other exceptions pass through.
std::string panic_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Panic& panic) {
    return panic.message();
  }
  return "no panic";
}

TEST(SSTableWriter, EmptyTableIs32Bytes) {
  const Bytes expected = {
      0, 0, 0, 0,              // end marker
      0, 0, 0, 0, 0, 0, 0, 0,  // index: no FST
      4, 0, 0, 0, 0, 0, 0, 0,  // index offset
      0, 0, 0, 0, 0, 0, 0, 0,  // key count
      3, 0, 0, 0,              // version
  };
  // Both value kinds give the same bytes, since with no keys no block and no values are written.
  EXPECT_EQ(testing::write_void_table({}), expected);
  EXPECT_EQ(testing::write_range_table({}), expected);
}

TEST(SSTableWriter, OneBlockTableBytes) {
  const Bytes expected = {
      7, 0, 0, 0, 0,                       // block: 6 payload bytes + flag, raw
      0x10, 'a', 0x11, 'b', 0x10, 'b',     // "a", "ab" (keep 1), "b"
      0, 0, 0, 0,                          // end marker
      0, 0, 0, 0, 0, 0, 0, 0,              // index
      15, 0, 0, 0, 0, 0, 0, 0,             // index offset
      3, 0, 0, 0, 0, 0, 0, 0,              // key count
      3, 0, 0, 0,                          // version
  };
  // The index offset 15 is the 5-byte length and flag, 6 payload bytes and the 4-byte end marker.
  EXPECT_EQ(testing::write_void_table({"a", "ab", "b"}), expected);
}

TEST(SSTableWriter, RangeValuesPrecedeTheKeys) {
  VecByteSink sink;
  SSTableWriter<RangeValueWriter> writer(sink);
  ASSERT_TRUE(writer.insert("a", ByteRange{200, 210}));
  ASSERT_TRUE(writer.insert("b", ByteRange{210, 210}));
  ASSERT_TRUE(writer.finish());
  // Three offsets for two keys: 200 is the LEB128 C8 01, then deltas 10 and 0, giving ranges [200,
  // 210) and [210, 210). The length 10 is these 9 bytes plus the flag.
  const Bytes expected_block = {
      10, 0, 0, 0, 0,
      3, 0xC8, 0x01, 10, 0,  // 3 offsets: 200, +10, +0
      0x10, 'a', 0x10, 'b',
  };
  const Bytes& table = sink.bytes();
  ASSERT_GE(table.size(), expected_block.size());
  EXPECT_EQ(Bytes(table.begin(), table.begin() + static_cast<ptrdiff_t>(expected_block.size())), expected_block);
}

TEST(SSTableWriter, KeyHeaders) {
  struct Case {
    size_t keep;
    size_t add;
    Bytes header;
  };
  // As the cases show, keep and add up to 15 share one byte, add in the high nibble and keep in
  // the low, and otherwise 0x01 is followed by LEB128 keep then add.
  const Case cases[] = {
      {0, 0, {0x00}},
      {15, 15, {0xFF}},
      {3, 1, {0x13}},
      {16, 0, {0x01, 16, 0}},
      {0, 16, {0x01, 0, 16}},
      {200, 2, {0x01, 0xC8, 0x01, 2}},
  };
  for (const Case& c : cases) {
    VecByteSink sink;
    DeltaWriter delta(sink);
    const Bytes suffix(c.add, 'x');
    delta.write_key_entry(c.keep, suffix);
    ASSERT_TRUE(delta.flush_block());
    ASSERT_TRUE(delta.flush());
    Bytes expected;
    // The expected block: a u32 length counting header, suffix and flag, then flag 0 for raw.
    append_u32_le(expected, static_cast<uint32_t>(c.header.size() + c.add + 1));
    expected.push_back(0);
    for (const uint8_t byte : c.header) expected.push_back(byte);
    expected.resize(expected.size() + c.add, 'x');
    EXPECT_EQ(sink.bytes(), expected) << c.keep << " " << c.add;
  }
}

TEST(SSTableWriter, ShortensIndexKeys) {
  struct Case {
    Bytes left;
    Bytes right;
    Bytes shortened;
  };
  // In these cases the shortened key keeps left up to and including its first byte that differs
  // from right, then raises the next byte that is not 0xFF and drops the rest; with no such byte,
  // or when left is a prefix of right, left is unchanged.
  const Case cases[] = {
      {{0x61, 0x62, 0x63, 0x64, 0x65, 0x66}, {0x61, 0x62, 0x78}, {0x61, 0x62, 0x63, 0x65}},
      {{0x61, 0x62, 0x63, 0x7A}, {0x61, 0x62, 0x64}, {0x61, 0x62, 0x63, 0x7B}},
      {{0x61, 0x62}, {0x61, 0x62, 0x63}, {0x61, 0x62}},
      {{0x61, 0x62, 0xFF, 0xFF}, {0x61, 0x63}, {0x61, 0x62, 0xFF, 0xFF}},
      {{0x61, 0x62, 0xFF, 0x10, 0x20}, {0x61, 0x63}, {0x61, 0x62, 0xFF, 0x11}},
  };
  for (const Case& c : cases) {
    Bytes key = c.left;
    shorten_index_key(key, c.right);
    EXPECT_EQ(key, c.shortened);
  }
  // Left must sort below right; otherwise the call panics with this assertion text.
  EXPECT_EQ(panic_text([] {
              Bytes key = bytes_of("b");
              shorten_index_key(key, testing::span_of("a"));
            }),
            "assertion failed: &left[..] < right");
}

TEST(SSTableWriter, RefusesKeysOutOfOrder) {
  struct Case {
    std::vector<std::string> keys;
    std::string message;
  };
  const Case cases[] = {
      {{"ab", "aa"}, "Keys should be increasing. ([97, 98] > [97, 97])"},
      {{"ab", "ab"}, "Keys should be increasing. ([97, 98] > [97, 98])"},
      {{"ab", "a"}, "Keys should be increasing. ([97, 98] > [97])"},
      {{"", ""}, "Keys should be increasing. ([] > [])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panic_text([&] {
                VecByteSink sink;
                SSTableWriter<VoidValueWriter> writer(sink);
                // Equal keys and a key that is a prefix of the one before are refused too; the
                // panic ends the loop before the writer finishes.
                for (const std::string& key : c.keys) (void)writer.insert(key);
              }),
              c.message);
  }
}

// 250 entries of 16 bytes fill a block to exactly 4000 bytes.
std::string block_filler(int i) { return std::string(1, static_cast<char>(i)) + std::string(14, 'x'); }

TEST(SSTableWriter, BlockClosesPast4000Bytes) {
  std::vector<std::string> keys;
  // 252 keys: 251 fill the first block and the last starts a second.
  for (int i = 0; i < 252; ++i) keys.push_back(block_filler(i));
  auto dict = testing::open_table<VoidValueReader>(testing::write_void_table(keys));
  ASSERT_TRUE(dict);
  // The 251st key takes the block past 4000 bytes and closes it.
  EXPECT_EQ(dict->index().get_block(1)->first_ordinal, 251u);
  EXPECT_EQ(dict->index().get_block(2), std::nullopt);

  // Across the boundary only the shortened index key is compared.
  EXPECT_EQ(panic_text([&] {
              VecByteSink sink;
              SSTableWriter<VoidValueWriter> writer(sink);
              for (int i = 0; i < 251; ++i) (void)writer.insert(block_filler(i));
              (void)writer.insert(block_filler(250));
            }),
            "assertion failed: &left[..] < right");
}

TEST(SSTableWriter, CompressesOnlyWhenPayloadExceeds2048AndShrinks) {
  std::mt19937 rng(3);
  auto random_key = [&](size_t len) {
    std::string key(len, ' ');
    for (char& c : key) c = static_cast<char>(rng());
    return key;
  };
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    uint8_t flag;
  };
  // One key of n bytes gives a payload of n + 4 (01, keep 0, add in two bytes).
  const Case cases[] = {
      {"2048 bytes, compressible", {std::string(2044, 'a')}, 0},
      {"2049 bytes, compressible", {std::string(2045, 'a')}, 1},
      {"2049 bytes, random", {random_key(2045)}, 0},
  };
  for (const Case& c : cases) {
    const Bytes table = testing::write_void_table(c.keys);
    // One key gives one block, so one flag.
    EXPECT_EQ(testing::block_flags(table), std::vector<uint8_t>{c.flag}) << c.name;
    auto dict = testing::open_table<VoidValueReader>(table);
    ASSERT_TRUE(dict) << c.name;
    // Reading the key back shows the block, zstd or raw, decodes to the original.
    EXPECT_EQ(dict->ord_to_term(0)->value(), bytes_of(c.keys[0])) << c.name;
  }
}

TEST(SSTableWriter, RangesMustBeContiguousWithinABlock) {
  // The second range must start at 10, where the first ended; the panic shows 10 against 11.
  EXPECT_EQ(panic_text([] {
              VecByteSink sink;
              SSTableWriter<RangeValueWriter> writer(sink);
              (void)writer.insert("a", ByteRange{5, 10});
              (void)writer.insert("b", ByteRange{11, 12});
            }),
            "assertion `left == right` failed\n  left: 10\n right: 11");
}

TEST(SSTableWriter, ReturnsSinkErrors) {
  const testing::RangeModel model = testing::random_model(3000, 8);
  // Budget 0 fails on the first write; 100 and 20000 fail later, on a block or at finish,
  // depending on when the writer writes.
  for (const size_t budget : {size_t{0}, size_t{100}, size_t{20000}}) {
    testing::FailingSink sink(budget);
    SSTableWriter<RangeValueWriter> writer(sink);
    // A default IoResult<void> holds success, so finish runs when every insert succeeded.
    IoResult<void> result;
    for (const auto& [key, range] : model) {
      result = writer.insert(key, range);
      if (!result) break;
    }
    if (result) result = writer.finish();
    ASSERT_FALSE(result.has_value()) << budget;
    EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
  }
}

}  // namespace
}  // namespace quorlin
