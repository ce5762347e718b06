/*
 * Tests BitSet, a mutable set of integers below a max value, and ReadOnlyBitSet, which opens the
 * serialized form from shared bytes in place. The layout under test is a 4-byte little-endian max
 * value followed by (max_value + 63) / 64 little-endian 64-bit words. Random edits are checked
 * against a std::set, and the same answers are then required from the serialized and reopened
 * form. Further cases cover full sets, intersection, range panics, iteration bounds, unaligned
 * input and the text of each corruption error.
 */
#include "quorlin/common/bitset.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

// Drains any range of uint32_t into a vector, so iterator output can be compared with EXPECT_EQ.
template <class Range>
std::vector<uint32_t> collect(const Range& range) {
  std::vector<uint32_t> out;
  for (uint32_t v : range) out.push_back(v);
  return out;
}

Bytes serialized(const BitSet& set) {
  Bytes out;
  set.serialize(out);
  return out;
}

// A failed open records a test failure instead of aborting and returns a default ReadOnlyBitSet,
// so the caller keeps going; the error text is printed only when there is one.
ReadOnlyBitSet open_ok(const Bytes& bytes) {
  auto opened = ReadOnlyBitSet::open(SharedBytes::from_vec(bytes));
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
  return opened ? *opened : ReadOnlyBitSet();
}

// The sizes straddle the 64-bit word edges (63, 64, 65 and 127, 128, 129) and include zero, where
// no element can be inserted.
const uint32_t kSizes[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 1000};

TEST(BitSet, SerializedLayout) {
  struct Case {
    const char* name;
    uint32_t max_value;
    std::vector<uint32_t> elements;
    Bytes bytes;
  };
  // In "two words", max value 65 needs two words: element 63 is the top bit of the first word's
  // last byte (0x80), and element 64 is bit 0 of the second word. "header" gives no bytes, so only
  // the size and header checks below run for it.
  const Case cases[] = {
      {"empty", 0, {}, {0, 0, 0, 0}},
      {"one bit", 1, {0}, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"two words", 65, {0, 63, 64}, {65, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"header", 0x0201, {0x0200}, {}},
  };
  for (const auto& c : cases) {
    BitSet set = BitSet::with_max_value(c.max_value);
    for (uint32_t e : c.elements) set.insert(e);
    const Bytes bytes = serialized(set);
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytes, c.bytes) << c.name;
    }
    // With max value 65, (65 + 63) / 64 = 2 words, so 4 + 16 = 20 bytes; max value 0 gives the
    // header alone. Widening to uint64_t keeps the + 63 from wrapping near UINT32_MAX.
    ASSERT_EQ(bytes.size(), 4 + 8 * ((uint64_t{c.max_value} + 63) / 64)) << c.name;
    EXPECT_EQ(load_u32_le(bytes.data()), c.max_value) << c.name;
  }
}

TEST(BitSet, MatchesASetUnderRandomEdits) {
  std::mt19937 rng(11);
  for (uint32_t size : kSizes) {
    BitSet set = BitSet::with_max_value(size);
    std::set<uint32_t> model;
    // The size != 0 guard keeps rng() % size from dividing by zero.
    for (int step = 0; size != 0 && step < 3000; ++step) {
      const uint32_t v = rng() % size;
      if (rng() % 3 == 0) {
        set.remove(v);
        model.erase(v);
      } else {
        set.insert(v);
        model.insert(v);
      }
      // The count is checked after every step, so inserting a present value or removing an absent
      // one must leave len unchanged.
      ASSERT_EQ(set.len(), model.size()) << size;
    }
    set.remove(size);  // out of range: nothing to remove
    const std::vector<uint32_t> expected(model.begin(), model.end());
    EXPECT_EQ(collect(set.iter_set_bits()), expected) << size;
    // Probing 70 values past the end reaches beyond the last partial word; there every lookup must
    // be false, as it is in the model.
    for (uint32_t v = 0; v < size + 70; ++v) ASSERT_EQ(set.contains(v), model.contains(v)) << size << " " << v;

    const ReadOnlyBitSet read = open_ok(serialized(set));
    EXPECT_EQ(read.max_value(), size);
    EXPECT_EQ(read.len(), model.size());
    EXPECT_EQ(collect(read.iter_set_bits()), expected) << size;
    for (uint32_t v = 0; v < size + 70; ++v) ASSERT_EQ(read.contains(v), model.contains(v)) << size << " " << v;
    EXPECT_EQ(read.to_bitset(), set) << size;
    EXPECT_EQ(collect(ReadOnlyBitSet::from_bitset(set).iter_set_bits()), expected);
  }
}

TEST(BitSet, FullSetHasEveryElementBelowMaxValue) {
  for (uint32_t size : kSizes) {
    const BitSet full = BitSet::with_max_value_and_full(size);
    EXPECT_EQ(full.len(), size);
    std::vector<uint32_t> expected(size);
    for (uint32_t i = 0; i < size; ++i) expected[i] = i;
    EXPECT_EQ(collect(full.iter_set_bits()), expected) << size;
    EXPECT_FALSE(full.contains(size));
    // The bits above max_value stay clear, so the serialized form is valid.
    EXPECT_EQ(open_ok(serialized(full)).len(), size) << size;
  }
}

TEST(BitSet, IntersectionRecountsElements) {
  std::mt19937 rng(5);
  // Unequal max values leave words that exist in only one operand; {130, 0} intersects with a set
  // that has no words at all.
  const std::pair<uint32_t, uint32_t> shapes[] = {{100, 100}, {200, 64}, {64, 200}, {130, 0}};
  for (auto [size_a, size_b] : shapes) {
    BitSet a = BitSet::with_max_value(size_a);
    BitSet b = BitSet::with_max_value(size_b);
    for (uint32_t v = 0; v < size_a; ++v) if (rng() % 2) a.insert(v);
    for (uint32_t v = 0; v < size_b; ++v) if (rng() % 2) b.insert(v);
    std::vector<uint32_t> expected;
    // b.contains is false at and above b's max value, so a's elements in that range drop out of
    // the expected result.
    for (uint32_t v : a.iter_set_bits()) if (b.contains(v)) expected.push_back(v);

    BitSet with_set = a;
    with_set.intersect_update(b);
    EXPECT_EQ(collect(with_set.iter_set_bits()), expected) << size_a << "/" << size_b;
    EXPECT_EQ(with_set.len(), expected.size());
    EXPECT_EQ(with_set.max_value(), size_a);

    BitSet with_read_only = a;
    // The overloads taking a BitSet and a ReadOnlyBitSet must give the same set.
    with_read_only.intersect_update(ReadOnlyBitSet::from_bitset(b));
    EXPECT_EQ(with_read_only, with_set);
  }
}

TEST(BitSet, InsertOutOfRangePanics) {
  // Max value 70 needs two words, so 70 lies inside the storage of the second word and only the
  // max value check rejects it.
  BitSet set = BitSet::with_max_value(70);
  set.insert(69);
  try {
    set.insert(70);  // still inside the last word, but past max_value
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "bit set element 70 out of range 0..70");
  }
  // The panicking insert leaves the set as it was, holding only 69.
  EXPECT_EQ(set.len(), 1u);
}

TEST(BitSet, IterationEndsAtMaxValue) {
  // Well-formed data never has such bits; the walk must stop there anyway.
  const uint64_t words[] = {0b1001, uint64_t{1} << 3 | uint64_t{1} << 10};
  // Word 0 holds bits 0 and 3; word 1 holds bits 3 and 10, which are elements 67 and 74. With max
  // value 70 the walk yields 0, 3, 67 and never reaches 74.
  const detail::SetBits<detail::NativeWords> bits({words}, 2, 70);
  EXPECT_EQ(collect(bits), (std::vector<uint32_t>{0, 3, 67}));
  // Advancing begin twice lands on the third element, 67.
  EXPECT_EQ(*std::ranges::next(bits.begin(), 2), 67u);
}

TEST(ReadOnlyBitSet, ReadsUnalignedBytesInPlace) {
  BitSet set = BitSet::with_max_value(130);
  for (uint32_t v : {1u, 64u, 129u}) set.insert(v);
  // With one byte ahead of them, the 4-byte header ends and the words begin five bytes into the
  // buffer.
  Bytes bytes{0xEE};  // shifts the words off their natural alignment
  set.serialize(bytes);
  const SharedBytes shared = SharedBytes::from_vec(bytes);
  auto read = ReadOnlyBitSet::open(shared.slice(1, shared.len()));
  ASSERT_TRUE(read.has_value());
  // word_bytes points into the shared buffer just past the prefix byte and the header, which shows
  // no copy was made.
  EXPECT_EQ(read->word_bytes().data(), shared.data() + 5) << "opened in place";
  EXPECT_EQ(read->num_words(), 3u);
  // Word 1 covers elements 64 to 127, and only 64 is set there, so it equals 1.
  EXPECT_EQ(read->word(1), 1u);
  EXPECT_EQ(collect(read->iter_set_bits()), (std::vector<uint32_t>{1, 64, 129}));
}

TEST(ReadOnlyBitSet, DamagedBytesAreDataCorruption) {
  Bytes valid;
  BitSet::with_max_value_and_full(70).serialize(valid);  // 4 + 16 bytes
  Bytes bit_above = valid;
  // Past the 4-byte header and the 8-byte first word, byte 12 holds elements 64 to 71; 0x40 is its
  // bit 6.
  bit_above[4 + 8 + 0] |= 0x40;  // element 70
  Bytes short_words = valid;
  // 12 bytes leave the header and one whole word, and 28 leave three, so both pass the
  // multiple-of-8 check and fail on the word count.
  short_words.resize(12);
  Bytes long_words = valid;
  long_words.resize(28);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string comment;
  };
  const Case cases[] = {
      {"no header", {}, "bit set of 0 bytes is shorter than its 4-byte header"},
      {"partial header", {1, 0, 0}, "bit set of 3 bytes is shorter than its 4-byte header"},
      {"partial word", Bytes(valid.begin(), valid.end() - 1), "bit set words take 15 bytes, not a multiple of 8"},
      {"too few words", short_words, "bit set of max value 70 needs 2 words, found 1"},
      {"too many words", long_words, "bit set of max value 70 needs 2 words, found 3"},
      {"bit above max value", bit_above, "bit set has elements at or above its max value 70"},
  };
  for (const auto& c : cases) {
    auto result = ReadOnlyBitSet::open(SharedBytes::from_vec(c.bytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    ASSERT_EQ(result.error().kind(), EngineError::Kind::DataCorrupted) << c.name;
    EXPECT_EQ(result.error().data_corruption()->comment, c.comment) << c.name;
  }
  // The unedited bytes still open, so each failure above comes from its own edit.
  EXPECT_EQ(open_ok(valid).len(), 70u);
}

}  // namespace
}  // namespace quorlin
