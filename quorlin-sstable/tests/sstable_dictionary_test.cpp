/*
 * Builds tables from random key-to-range models and checks every read path, exact lookups,
 * ordinals and bounded streams, against a std::map reference. Further tests pin block layout,
 * limits, ordinals in later blocks, empty tables, and version-2 tables built by hand from a
 * version-3 table's blocks, so both index formats must answer the same queries.
 */
#include "quorlin/sstable/sstable_dictionary.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "sstable_test_support.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::RangeModel;
using testing::span_of;
using testing::text_of;
using RangeDictionary = SSTableDictionary<RangeValueReader>;

// One streamed item as the tests compare it: key text, byte range and the ordinal the stream
// reports.
struct Entry {
  std::string key;
  ByteRange value;
  uint64_t ord;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Lets a failing ASSERT_EQ on vectors of entries print them; PrintToString escapes the NUL and
// 0xFF bytes the random keys contain.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << ::testing::PrintToString(e.key) << ", " << e.value << ", " << e.ord << "}";
}

// Reads to the end; an error fails the expectation and ends the drain with what was read so far.
std::vector<Entry> drain(SSTableStreamer<RangeValueReader>& stream) {
  std::vector<Entry> out;
  for (;;) {
    auto more = stream.advance();
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) return out;
    out.push_back({text_of(stream.key()), stream.value(), stream.term_ord()});
  }
}

struct Bound {
  KeyBound::Kind kind;
  std::string key;
};

// ord counts every model key, in range or not, so the expected ordinals are global ones like the
// table's.
std::vector<Entry> model_range(const RangeModel& model, const Bound& lower, const Bound& upper) {
  std::vector<Entry> out;
  uint64_t ord = 0;
  for (const auto& [key, value] : model) {
    const bool above_lower = lower.kind == KeyBound::Kind::Unbounded ||
                             (lower.kind == KeyBound::Kind::Included ? key >= lower.key : key > lower.key);
    const bool below_upper = upper.kind == KeyBound::Kind::Unbounded ||
                             (upper.kind == KeyBound::Kind::Included ? key <= upper.key : key < upper.key);
    if (above_lower && below_upper) out.push_back({key, value, ord});
    ++ord;
  }
  return out;
}

// Unbounded sides leave the builder untouched, matching model_range's treatment of Unbounded.
std::vector<Entry> table_range(const RangeDictionary& dict, const Bound& lower, const Bound& upper) {
  auto builder = dict.range();
  if (lower.kind == KeyBound::Kind::Included) builder.ge(span_of(lower.key));
  if (lower.kind == KeyBound::Kind::Excluded) builder.gt(span_of(lower.key));
  if (upper.kind == KeyBound::Kind::Included) builder.le(span_of(upper.key));
  if (upper.kind == KeyBound::Kind::Excluded) builder.lt(span_of(upper.key));
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream.has_value());
  return stream ? drain(*stream) : std::vector<Entry>();
}

// A key near an existing one: itself, one byte more or less, or random.
std::string probe_key(const std::vector<std::string>& keys, std::mt19937& rng) {
  std::string key = keys[rng() % keys.size()];
  switch (rng() % 4) {
    case 0: return key;
    // Appending a NUL gives the smallest key above the existing one; appending 'b' gives one
    // further up.
    case 1: return key + static_cast<char>(rng() % 3 == 0 ? 0 : 'b');
    case 2:
      // Raises the last byte by one, wrapping 0xFF to 0; an empty key stays empty and is probed as
      // is.
      if (!key.empty()) key.back() = static_cast<char>(static_cast<uint8_t>(key.back()) + 1);
      return key;
    // A short run of one letter from 'a' to 'l'.
    default: return std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 12));
  }
}

void check_against_model(const RangeModel& model, uint32_t seed) {
  const Bytes table = testing::write_range_table(model);
  auto dict = testing::open_table<RangeValueReader>(table);
  ASSERT_TRUE(dict.has_value());
  ASSERT_EQ(dict->num_terms(), model.size());
  std::vector<std::string> keys;
  for (const auto& entry : model) keys.push_back(entry.first);

  const Bound open{KeyBound::Kind::Unbounded, ""};
  // A full unbounded stream must reproduce the whole model in order before the sampled checks.
  ASSERT_EQ(table_range(*dict, open, open), model_range(model, open, open));

  std::mt19937 rng(seed);
  // Samples about 300 ordinals: 50000 keys give a step of 166.
  const size_t step = std::max<size_t>(1, keys.size() / 300);
  for (size_t ord = 0; ord < keys.size(); ord += step) {
    const std::string& key = keys[ord];
    ASSERT_EQ(dict->term_ord(span_of(key)).value(), ord) << key;
    ASSERT_EQ(dict->get(span_of(key)).value(), model.at(key));
    ASSERT_EQ(dict->ord_to_term(ord).value(), bytes_of(key)) << ord;
  }
  // One past the last ordinal has no term.
  EXPECT_EQ(dict->ord_to_term(keys.size()).value(), std::nullopt);
  for (int i = 0; i < 300; ++i) {
    const std::string key = probe_key(keys, rng);
    const auto it = model.find(key);
    // std::map iterates in sorted order, so the iterator's distance from begin is the key's
    // ordinal.
    const std::optional<uint64_t> ord =
        it == model.end() ? std::nullopt : std::optional<uint64_t>(std::distance(model.begin(), it));
    ASSERT_EQ(dict->term_ord(span_of(key)).value(), ord) << ::testing::PrintToString(key);
  }

  const KeyBound::Kind kinds[] = {KeyBound::Kind::Unbounded, KeyBound::Kind::Included, KeyBound::Kind::Excluded};
  // Fewer range checks for the 50000-key table, where each wide range drains many entries.
  const int range_checks = keys.size() > 10000 ? 20 : 60;
  for (int i = 0; i < range_checks; ++i) {
    Bound lower{kinds[rng() % 3], probe_key(keys, rng)};
    Bound upper{kinds[rng() % 3], probe_key(keys, rng)};
    // Only even iterations put the bounds in order; odd ones may cross and must then yield
    // nothing, as the model does.
    if (i % 2 == 0 && lower.key > upper.key) std::swap(lower.key, upper.key);
    ASSERT_EQ(table_range(*dict, lower, upper), model_range(model, lower, upper))
        << static_cast<int>(lower.kind) << ::testing::PrintToString(lower.key) << static_cast<int>(upper.kind)
        << ::testing::PrintToString(upper.key);
  }
}

TEST(SSTableDictionary, MatchesMapModel) {
  // Each count doubles as the seed; 1 and 2 keys fit one block, 50000 spans many.
  for (const size_t count : {1, 2, 129, 50000}) {
    SCOPED_TRACE(count);
    check_against_model(testing::random_model(count, static_cast<uint32_t>(count)), static_cast<uint32_t>(count));
  }
}

TEST(SSTableDictionary, LongKeysMakeManyBlocksOfFewKeys) {
  // 129 keys of about 300 bytes: 10 blocks, all but the short last one
  // zstd-compressed.
  RangeModel model;
  for (int i = 0; i < 129; ++i) {
    model[fmt::format("{:03}", i) + std::string(300, static_cast<char>('a' + i % 7))] = {0, 0};
  }
  const Bytes table = testing::write_range_table(model);
  const std::vector<uint8_t> flags = testing::block_flags(table);
  EXPECT_GT(flags.size(), 5u);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), static_cast<ptrdiff_t>(flags.size()) - 1);
  check_against_model(model, 7);
}

TEST(SSTableDictionary, LargeTableUsesZstdBlocksAndTwoStoreBlocks) {
  const RangeModel model = testing::random_model(50000, 50000);
  const Bytes table = testing::write_range_table(model);
  const std::vector<uint8_t> flags = testing::block_flags(table);
  EXPECT_GT(flags.size(), 128u);
  EXPECT_GT(std::count(flags.begin(), flags.end(), 1), 0);
  auto dict = testing::open_table<RangeValueReader>(table);
  ASSERT_TRUE(dict);
  // The last block ends 4 bytes before the end of the data section, the 4 being the end marker,
  // and the index has no block past it.
  EXPECT_EQ(dict->index().get_block(flags.size() - 1)->end + 4, dict->data().len());
  EXPECT_EQ(dict->index().get_block(flags.size()), std::nullopt);
}

TEST(SSTableDictionary, EmptyTable) {
  auto dict = testing::open_table<RangeValueReader>(testing::write_range_table({}));
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->num_terms(), 0u);
  // Even with no keys the index answers block 0 rather than nullopt.
  EXPECT_EQ(dict->index().get_block(0), (BlockAddr{0, 4, 0}));
  auto stream = dict->stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->advance(), false);
  EXPECT_EQ(dict->get(span_of("a")).value(), std::nullopt);
  EXPECT_EQ(dict->term_ord(span_of("")).value(), std::nullopt);
  EXPECT_EQ(dict->ord_to_term(0).value(), std::nullopt);
}

TEST(SSTableDictionary, StreamBoundsOverThreeKeys) {
  auto dict = testing::open_table<VoidValueReader>(testing::write_void_table({"a", "b", "c"}));
  ASSERT_TRUE(dict);
  struct Case {
    const char* name;
    std::function<void(SSTableStreamerBuilder<VoidValueReader>&)> bound;
    std::vector<std::pair<std::string, uint64_t>> expected;
  };
  // limit 1 still yields all three keys: the limit stops the stream at the end of a block, and all
  // three share one.
  const Case cases[] = {
      {"ge b", [](auto& b) { b.ge(span_of("b")); }, {{"b", 1}, {"c", 2}}},
      {"gt b", [](auto& b) { b.gt(span_of("b")); }, {{"c", 2}}},
      {"lt c", [](auto& b) { b.lt(span_of("c")); }, {{"a", 0}, {"b", 1}}},
      {"le c", [](auto& b) { b.le(span_of("c")); }, {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"ge z", [](auto& b) { b.ge(span_of("z")); }, {}},
      {"le z", [](auto& b) { b.le(span_of("z")); }, {{"a", 0}, {"b", 1}, {"c", 2}}},
      {"ge c, lt a", [](auto& b) { b.ge(span_of("c")).lt(span_of("a")); }, {}},
      {"limit 1", [](auto& b) { b.limit(1); }, {{"a", 0}, {"b", 1}, {"c", 2}}},
  };
  for (const Case& c : cases) {
    auto builder = dict->range();
    c.bound(builder);
    auto stream = builder.into_stream();
    ASSERT_TRUE(stream) << c.name;
    std::vector<std::pair<std::string, uint64_t>> got;
    while (stream->advance().value()) got.emplace_back(text_of(stream->key()), stream->term_ord());
    EXPECT_EQ(got, c.expected) << c.name;
    // An ended stream keeps returning false.
    EXPECT_EQ(stream->advance(), false) << c.name;
  }
}

TEST(SSTableDictionary, UpperBoundBelowLowerAcrossBlocksIsEmpty) {
  const RangeModel model = testing::random_model(5000, 11);
  auto dict = testing::open_table<RangeValueReader>(testing::write_range_table(model));
  ASSERT_TRUE(dict);
  const std::string high = std::prev(model.end())->first;
  const std::string low = std::next(model.begin())->first;
  // ge the last key and le the second key: the lower bound lies in a later block than the upper,
  // and the stream must still be empty.
  auto stream = dict->range().ge(span_of(high)).le(span_of(low)).into_stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->advance(), false);
}

// 20000 keys sharing long prefixes: about ten blocks.
std::vector<std::string> numbered_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back(fmt::format("key{:05}", i));
  return keys;
}

TEST(SSTableDictionary, LimitStopsAtTheLimitBlockAndKeepsOrdinals) {
  const std::vector<std::string> keys = numbered_keys();
  auto dict = testing::open_table<VoidValueReader>(testing::write_void_table(keys));
  ASSERT_TRUE(dict);
  const uint64_t block1 = dict->index().get_block(1)->first_ordinal;
  auto stream = dict->range().ge(span_of(keys[5])).limit(3).into_stream();
  ASSERT_TRUE(stream);
  uint64_t expected = 5;
  while (stream->advance().value()) {
    ASSERT_EQ(text_of(stream->key()), keys[expected]);
    ASSERT_EQ(stream->term_ord(), expected);
    ++expected;
  }
  // Base is block 1: the stream reads through the block holding ordinal
  // block1 + 3, that is block 1, and stops at its end.
  EXPECT_EQ(expected, dict->index().get_block(2)->first_ordinal);
  // Reading did cross into block 1, so ordinals stayed right over the block boundary.
  EXPECT_GT(expected, block1);
}

TEST(SSTableDictionary, OrdinalsOfAStreamStartingInALaterBlock) {
  const std::vector<std::string> keys = numbered_keys();
  auto dict = testing::open_table<VoidValueReader>(testing::write_void_table(keys));
  ASSERT_TRUE(dict);
  const uint64_t first = dict->index().get_block(3)->first_ordinal;
  auto stream = dict->range().ge(span_of(keys[first + 2])).into_stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->advance().value());
  // The first key yielded, two into block 3, must report its global ordinal.
  EXPECT_EQ(stream->term_ord(), first + 2);
  EXPECT_EQ(text_of(stream->key()), keys[first + 2]);
}

// A version-2 table: the blocks of a version-3 table, then a nested table
// of (last key, address) blocks and a footer of version 2.
Bytes as_version_2(const Bytes& v3, const std::vector<std::string>& keys, size_t index_block_len) {
  // Reopens the version-3 table only to read back its block addresses and the length of its data
  // section.
  auto dict = testing::open_table<VoidValueReader>(v3);
  EXPECT_TRUE(dict);
  std::vector<BlockAddr> addrs;
  while (auto addr = dict->index().get_block(addrs.size())) addrs.push_back(*addr);
  const uint64_t data_len = dict->data().len();
  // The copied prefix ends with the version-3 end marker, since the data section reaches 4 bytes
  // past the last block's end.
  Bytes out(v3.begin(), v3.begin() + static_cast<ptrdiff_t>(data_len));
  // Groups of index_block_len addresses, the last possibly shorter, each written as one raw index
  // block.
  for (size_t first = 0; first < addrs.size(); first += index_block_len) {
    const size_t last = std::min(addrs.size(), first + index_block_len);
    Bytes payload;
    write_leb128(last - first, payload);
    write_leb128(addrs[first].start, payload);
    // Ordinal deltas restart at 0 in each index block, so the group's first ordinal is written
    // whole.
    uint64_t ordinal = 0;
    for (size_t b = first; b < last; ++b) {
      // Each address is stored as a length and an ordinal delta; later starts follow from the
      // single start written above and the lengths.
      write_leb128(addrs[b].end - addrs[b].start, payload);
      write_leb128(addrs[b].first_ordinal - ordinal, payload);
      ordinal = addrs[b].first_ordinal;
    }
    for (size_t b = first; b < last; ++b) {
      // The key stored for a block is its last key: one before the next block's first ordinal, or
      // the table's last key for the final block.
      const uint64_t last_ord = b + 1 < addrs.size() ? addrs[b + 1].first_ordinal - 1 : keys.size() - 1;
      const std::string& key = keys[last_ord];
      // Header 0x01 with keep 0 and the full length, the long form, so every key stands alone.
      payload.push_back(0x01);
      write_leb128(0, payload);
      write_leb128(key.size(), payload);
      payload.insert(payload.end(), key.begin(), key.end());
    }
    // Framed like any data block: a length counting the flag, then flag 0 for raw.
    append_u32_le(out, static_cast<uint32_t>(payload.size() + 1));
    out.push_back(0);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  append_u32_le(out, 0);
  // A version-2 footer: the index starts right where the copied data ends, followed by the key
  // count and version 2.
  append_u64_le(out, data_len);
  append_u64_le(out, keys.size());
  append_u32_le(out, 2);
  return out;
}

TEST(SSTableDictionary, Version2TableReadsLikeVersion3) {
  std::vector<std::string> keys;
  for (int i = 0; i < 4000; ++i) keys.push_back(fmt::format("k{:06}", i * 7));
  const Bytes v3 = testing::write_void_table(keys);
  // One address per index block, three, and all in one index block.
  for (const size_t index_block_len : {size_t{1}, size_t{3}, size_t{1000}}) {
    auto dict = testing::open_table<VoidValueReader>(as_version_2(v3, keys, index_block_len));
    ASSERT_TRUE(dict) << dict.error();
    for (size_t ord = 0; ord < keys.size(); ord += 37) {
      ASSERT_EQ(dict->term_ord(span_of(keys[ord])).value(), ord);
      ASSERT_EQ(dict->ord_to_term(ord).value(), bytes_of(keys[ord]));
    }
    // Seven digits, so no stored key matches even though it sorts among them.
    EXPECT_EQ(dict->term_ord(span_of("k0000001")).value(), std::nullopt);
    auto stream = dict->range().gt(span_of(keys[1234])).lt(span_of(keys[2345])).into_stream();
    ASSERT_TRUE(stream);
    // gt keys[1234] starts the stream at 1235 and lt keys[2345] stops it before 2345.
    uint64_t expected = 1235;
    while (stream->advance().value()) {
      ASSERT_EQ(text_of(stream->key()), keys[expected]);
      ASSERT_EQ(stream->term_ord(), expected);
      ++expected;
    }
    EXPECT_EQ(expected, 2345u);
  }
}

TEST(SSTableDictionary, Version2IndexWithoutBlocks) {
  // A data section of only an end marker, so the index offset is 4.
  Bytes table = {0, 0, 0, 0};
  append_u32_le(table, 0);  // the index: an end marker at once
  append_u64_le(table, 4);
  append_u64_le(table, 0);
  append_u32_le(table, 2);
  auto dict = testing::open_table<VoidValueReader>(table);
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->index().get_block(0), std::nullopt);
  EXPECT_EQ(dict->stream()->advance(), false);
  EXPECT_EQ(dict->term_ord(span_of("a")).value(), std::nullopt);
}

}  // namespace
}  // namespace quorlin
