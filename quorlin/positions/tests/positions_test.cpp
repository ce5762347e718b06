/*
 * Tests the position record end to end: terms are serialized into an in-memory writer, and the
 * bytes are either compared literally or opened with PositionReader. The round-trip test checks
 * the reader against the flattened delta stream for sizes around the 128-value block edges,
 * reading doc by doc, all at once, forward and backward. The last two tests feed damaged or
 * truncated records to open and read.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "quorlin/common/vint.h"
#include "quorlin/positions/position_reader.h"
#include "quorlin/positions/position_serializer.h"

namespace quorlin {
namespace {

// Keeps every byte written, so tests can compare the sub-file contents directly.
class VecWriter final : public TerminatingWrite {
 public:
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() override { return {}; }
  std::vector<uint8_t> bytes_;
};

// Random documents of 1 to 7 position deltas, `num_values` deltas in all.
std::vector<std::vector<uint32_t>> make_docs(size_t num_values, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint32_t>> docs;
  size_t total = 0;
  while (total < num_values) {
    // The last document is shortened so the total is exactly num_values.
    const size_t n = std::min<size_t>(num_values - total, rng() % 7 + 1);
    std::vector<uint32_t> deltas;
    // First deltas stay below 5000 and later ones below 40, so tails mix one- and two-byte VInts
    // and block widths reach up to 13.
    for (size_t i = 0; i < n; ++i) deltas.push_back(rng() % (i == 0 ? 5000 : 40));
    total += n;
    docs.push_back(std::move(deltas));
  }
  return docs;
}

// Each inner vector of documents is one term; ends, when given, receives the byte offset just
// after each term's record.
std::vector<uint8_t> serialize_terms(const std::vector<std::vector<std::vector<uint32_t>>>& terms,
                                     std::vector<uint64_t>* ends = nullptr) {
  VecWriter out;
  PositionSerializer serializer(out);
  for (const auto& docs : terms) {
    for (const auto& deltas : docs) serializer.write_position_deltas(deltas);
    EXPECT_TRUE(serializer.close_term().has_value());
    if (ends) ends->push_back(serializer.written_bytes());
  }
  EXPECT_EQ(serializer.written_bytes(), out.bytes_.size());
  return out.bytes_;
}

PositionReader open_record(std::vector<uint8_t> bytes) {
  auto reader = PositionReader::open(SharedBytes::from_vec(std::move(bytes)));
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  return std::move(*reader);
}

TEST(PositionSerializer, RecordBytes) {
  std::vector<uint32_t> five = {3, 1, 4, 1, 500};
  const std::vector<uint8_t> small = serialize_terms({{five}});
  // Block count 0 is 0x80, then one VInt per delta with the stop bit on its last byte: 500 is 0x74
  // then 0x83.
  EXPECT_EQ(small, (std::vector<uint8_t>{0x80, 0x83, 0x81, 0x84, 0x81, 0x74, 0x83}));

  std::vector<uint32_t> many(200);
  for (uint32_t i = 0; i < 200; ++i) many[i] = i % 4;  // width 2
  const std::vector<uint8_t> bytes = serialize_terms({{many}});
  // Count byte, one width byte, 128 two-bit values in 32 bytes, then 72 one-byte tail VInts.
  ASSERT_EQ(bytes.size(), 1 + 1 + 32 + 72u);
  EXPECT_EQ(bytes[0], 0x81);
  EXPECT_EQ(bytes[1], 2);
  for (size_t i = 0; i < 72; ++i) EXPECT_EQ(bytes[34 + i], 0x80 | ((128 + i) % 4)) << i;
}

TEST(PositionSerializer, TermsFollowEachOther) {
  std::vector<uint64_t> ends;
  const auto bytes = serialize_terms({{{1, 2}}, {}, {{7}}}, &ends);
  // Records of 3, 1 and 2 bytes: a term without documents still writes its zero block count.
  EXPECT_EQ(ends, (std::vector<uint64_t>{3, 4, 6}));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x80, 0x80, 0x87}));
}

TEST(PositionReader, RoundTripsAgainstModel) {
  // Sizes straddle block edges, covering tails of 0, 1 and 127 values and reads that cross blocks.
  for (size_t num_values : {1u, 5u, 127u, 128u, 129u, 200u, 256u, 300u, 1000u}) {
    const auto docs = make_docs(num_values, static_cast<uint32_t>(num_values));
    std::vector<uint32_t> stream;
    for (const auto& deltas : docs) stream.insert(stream.end(), deltas.begin(), deltas.end());
    PositionReader reader = open_record(serialize_terms({docs}));

    // Document by document, as a postings cursor reads them.
    uint64_t offset = 0;
    for (const auto& deltas : docs) {
      std::vector<uint32_t> got(deltas.size());
      reader.read(offset, got);
      EXPECT_EQ(got, deltas) << num_values << " at " << offset;
      offset += deltas.size();
    }
    // Everything at once, then jumps forward, then back to the start.
    std::vector<uint32_t> all(stream.size());
    // When the loop has moved the anchor past block 0, this read rewinds to the start.
    reader.read(0, all);
    EXPECT_EQ(all, stream);
    for (uint64_t at : {uint64_t{0}, num_values / 3, num_values - 1, uint64_t{0}, num_values / 2}) {
      // Up to 131 values, so most jumps read across a block boundary; the sequence goes forward,
      // back to 0 and forward again.
      const size_t n = std::min<size_t>(num_values - at, 131);
      std::vector<uint32_t> got(n);
      reader.read(at, got);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin() + at)) << num_values << " at " << at;
    }
  }
}

TEST(PositionReader, DamagedRecords) {
  // 128 equal deltas give one full block of width 1: 16 packed bytes, no tail, 18 bytes in all.
  std::vector<uint32_t> block(128, 1);
  const std::vector<uint8_t> good = serialize_terms({{block}});  // 0x81, width 1, 16 bytes
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> wide = good;
  wide[1] = 33;
  std::vector<uint8_t> short_data = good;
  // Keeps 8 of the 16 packed bytes, so the packed-length check in open fails.
  short_data.resize(10);
  // Each case hits one open error: a missing or unfinished block-count VInt, 5 widths with 2 bytes
  // left, width 33, and packed blocks past the end.
  const Case cases[] = {
      {"empty", {}},
      {"count cut short", {0x01}},
      {"count past the record", {0x85, 1, 1}},
      {"width over 32", wide},
      {"packed data cut short", short_data},
  };
  for (const Case& c : cases) EXPECT_FALSE(PositionReader::open(SharedBytes::from_vec(c.bytes)).has_value()) << c.name;
}

TEST(PositionReader, TailRunningOffTheRecordReadsZeros) {
  // One VInt, then a group without its last byte.
  PositionReader reader = open_record({0x80, 0x85, 0x01, 0x02});
  std::vector<uint32_t> got(4, 99);
  reader.read(0, got);
  EXPECT_EQ(got, (std::vector<uint32_t>{5, 0, 0, 0}));
  // Reading past the record stays inside it.
  std::vector<uint32_t> far(300, 99);
  // Every requested value lies past anything decoded, so all of them read as zeros.
  reader.read(1000, far);
  EXPECT_EQ(far, std::vector<uint32_t>(300, 0));
}

}  // namespace
}  // namespace quorlin
