/*
 * Tests the term info store, which keeps term infos in blocks of 256. The store starts with a u64
 * meta length and a u64 term count, then one 39-byte meta per block: an 8-byte data offset, the
 * block's first term stored whole as a 28-byte reference, and the bit widths of doc_freq, postings
 * and positions; the block's other terms are bit-packed at those widths. Header damage must be
 * refused at open, block damage only by the lookups that read that block.
 */
#include "quorlin/termdict/term_info_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/termdict/term_info_store_writer.h"
#include "termdict_test_support.h"

namespace quorlin {
namespace {

using testing::make_info;
using testing::make_infos;
using testing::serialize_store;
using testing::slice_of;

TermInfoStore open_store(std::vector<uint8_t> bytes) {
  auto store = TermInfoStore::open(slice_of(std::move(bytes)));
  EXPECT_TRUE(store.has_value()) << store.error().to_string();
  return std::move(store).value();
}

void expect_corrupt(const Result<TermInfo>& got) {
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), EngineError::Kind::DataCorrupted) << got.error().to_string();
}

TEST(TermInfoStore, RoundTripsEveryOrdinalAgainstTheModel) {
  for (const size_t count : {0, 1, 2, 255, 256, 257, 511, 512, 513, 1500}) {
    for (const bool with_positions : {false, true}) {
      SCOPED_TRACE(::testing::Message() << count << " terms, positions " << with_positions);
      const std::vector<TermInfo> model = make_infos(count, with_positions, count);
      const std::vector<uint8_t> bytes = serialize_store(model);
      // One meta per started block: 257 terms make 2 blocks and a meta length of 78.
      const uint64_t blocks = (count + 255) / 256;
      EXPECT_EQ(load_u64_le(bytes.data()), 39 * blocks);
      EXPECT_EQ(load_u64_le(bytes.data() + 8), count);

      const TermInfoStore store = open_store(bytes);
      ASSERT_EQ(store.num_terms(), count);
      for (size_t ord = 0; ord < count; ++ord) {
        auto got = store.get(ord);
        ASSERT_TRUE(got.has_value()) << ord << ": " << got.error().to_string();
        ASSERT_EQ(*got, model[ord]) << "ordinal " << ord;
      }
      // Ordinal count is one past the last.
      expect_corrupt(store.get(count));
    }
  }
}

TEST(TermInfoStore, OneTermGoldenBytes) {
  const std::vector<uint8_t> expected = {
      39, 0, 0, 0, 0, 0, 0, 0,  // meta length
      1,  0, 0, 0, 0, 0, 0, 0,  // term count
      0,  0, 0, 0, 0, 0, 0, 0,  // block 0: data offset
      3,  0, 0, 0,              // reference: doc_freq
      0,  0, 0, 0, 0, 0, 0, 0,  //   postings start
      10, 0, 0, 0,              //   postings length
      0,  0, 0, 0, 0, 0, 0, 0,  //   positions start
      0,  0, 0, 0,              //   positions length
      0,  4, 0,                 // widths: doc_freq, postings, positions
      10,                       // packed: the postings end (4 bits)
  };
  EXPECT_EQ(serialize_store({make_info(3, 0, 10)}), expected);
}

TEST(TermInfoStore, TwoTermsPackDifferencesAtTheSmallestWidths) {
  const std::vector<uint8_t> bytes = serialize_store({make_info(3, 0, 10), make_info(5, 10, 25)});
  // 16 header bytes, one meta, then 13 packed bits (5 + 3 + 5) for term 1, rounded up to 2 bytes.
  ASSERT_EQ(bytes.size(), 16u + 39 + 2);
  // doc_freq 5 -> 3 bits, postings end 25 -> 5 bits, no positions.
  EXPECT_EQ(bytes[16 + 36], 3);
  EXPECT_EQ(bytes[16 + 37], 5);
  EXPECT_EQ(bytes[16 + 38], 0);
  // Term 1: start 10 in bits 0-4, doc_freq 5 in bits 5-7; then end 25.
  EXPECT_EQ(bytes[55], 0xAA);
  EXPECT_EQ(bytes[56], 0x19);
}

TEST(TermInfoStore, DocFreqWidthIgnoresTheReferenceTerm) {
  // The reference is stored whole; only terms 1.. are packed.
  const std::vector<uint8_t> bytes =
      serialize_store({make_info(4'000'000'000u, 0, 1), make_info(1, 1, 2), make_info(2, 2, 3)});
  // Width 2 fits the packed doc_freqs 1 and 2; the reference's 4 000 000 000 would need 32 bits.
  EXPECT_EQ(bytes[16 + 36], 2);
  const TermInfoStore store = open_store(bytes);
  EXPECT_EQ(store.get(0)->doc_freq, 4'000'000'000u);
}

TEST(TermInfoStore, BlocksStartAtEvery256thTerm) {
  const std::vector<TermInfo> model = make_infos(257, true);
  const std::vector<uint8_t> bytes = serialize_store(model);
  ASSERT_EQ(load_u64_le(bytes.data()), 78u);
  // The second meta follows the first at 16 + 39; its reference begins after the 8-byte data
  // offset.
  const uint8_t* second_meta = bytes.data() + 16 + 39;
  const TermInfo reference =
      TermInfo::deserialize(std::span<const uint8_t, TermInfo::kNumBytes>(second_meta + 8, TermInfo::kNumBytes));
  EXPECT_EQ(reference, model[256]);
  // A lone-term block packs only its end offsets; its data starts where the
  // first block's ends.
  EXPECT_EQ(load_u64_le(second_meta), bytes.size() - 16 - 78 - ((second_meta[37] + second_meta[38] + 7) / 8));

  // 256 terms: the block is packed when it fills, serialize adds no other.
  EXPECT_EQ(load_u64_le(serialize_store(make_infos(256, true)).data()), 39u);
}

TEST(TermInfoStore, OffsetsUpTo56BitsRoundTrip) {
  // Offsets from 2^40 spanning more than 2^55 need widths of 56 bits, and all three terms read
  // back whole.
  const uint64_t base = uint64_t{1} << 40;
  const uint64_t big = (uint64_t{1} << 55) + 12345;
  const std::vector<TermInfo> model = {make_info(1, base, base + 7, 0, 3), make_info(9, base + 7, base + big, 3, 3),
                                       make_info(2, base + big, base + big + 1, 3, big)};
  const TermInfoStore store = open_store(serialize_store(model));
  for (size_t ord = 0; ord < model.size(); ++ord) EXPECT_EQ(store.get(ord).value(), model[ord]);
}

TEST(TermInfoStore, WriterRefusesRecordsBeforeTheBlockReference) {
  TermInfoStoreWriter writer;
  // The first record becomes the block reference, with postings from 100 and positions from 50.
  writer.write_term_info(make_info(1, 100, 110, 50, 60));
  // Refused: postings starting before 100, positions starting before 50, and postings ending
  // before they start.
  EXPECT_THROW(writer.write_term_info(make_info(1, 99, 120)), Panic);
  EXPECT_THROW(writer.write_term_info(make_info(1, 110, 120, 49, 70)), Panic);
  EXPECT_THROW(writer.write_term_info(make_info(1, 130, 120, 60, 70)), Panic);
}

TEST(TermInfoStore, DamagedHeaderIsRefusedAtOpen) {
  const std::vector<uint8_t> good = serialize_store(make_infos(300, true));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  auto with_u64 = [&](size_t at, uint64_t value) {
    std::vector<uint8_t> bytes = good;
    store_u64_le(bytes.data() + at, value);
    return bytes;
  };
  // Each case breaks the header: under 16 bytes, a meta length beyond the data, not a multiple of
  // 39, or one meta where 300 terms need two, or a term count that needs more metas than the 78
  // bytes hold.
  const Case cases[] = {
      {"empty", {}},
      {"15 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
      {"meta length past the data", with_u64(0, good.size())},
      {"meta length of a huge value", with_u64(0, ~uint64_t{0})},
      {"meta length not a multiple of 39", with_u64(0, 77)},
      {"one meta short of the term count", with_u64(0, 39)},
      {"term count of one more block", with_u64(8, 513)},
      {"term count of a huge value", with_u64(8, ~uint64_t{0})},
  };
  for (const Case& c : cases) {
    auto store = TermInfoStore::open(slice_of(c.bytes));
    ASSERT_FALSE(store.has_value()) << c.name;
    EXPECT_EQ(store.error().kind(), EngineError::Kind::DataCorrupted) << c.name;
  }
}

TEST(TermInfoStore, DamagedBlockIsRefusedByTheLookupsThatReadIt) {
  const std::vector<uint8_t> good = serialize_store(make_infos(300, true));
  const size_t meta1 = 16 + 39;
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // Offsets into the second meta: 36 to 38 are the three widths, and 7 is the top byte of the
  // little-endian data offset, so 0x80 puts that offset at 2^63 or more.
  const Case cases[] = {
      {"doc_freq width 33", meta1 + 36, 33},          {"postings width 57", meta1 + 37, 57},
      {"positions width 64", meta1 + 38, 64},         {"postings width too wide for the data", meta1 + 37, 56},
      {"data offset past the data", meta1 + 7, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    bytes[c.at] = c.value;
    const TermInfoStore store = open_store(bytes);
    // Block 0 is untouched; block 1 refuses every term but its reference.
    EXPECT_TRUE(store.get(255).has_value());
    EXPECT_TRUE(store.get(256).has_value());
    for (const uint64_t ord : {257, 280, 299}) expect_corrupt(store.get(ord));
  }
}

TEST(TermInfoStore, PackedDataCutShortIsRefused) {
  std::vector<uint8_t> bytes = serialize_store(make_infos(40, true));
  // Losing the last byte cuts the packed data; term 0 comes from the meta and still reads, while
  // packed terms 1 and 39 are refused.
  bytes.pop_back();
  const TermInfoStore store = open_store(bytes);
  EXPECT_TRUE(store.get(0).has_value());
  expect_corrupt(store.get(1));
  expect_corrupt(store.get(39));
}

TEST(TermInfoStore, OverflowingRangesAreRefused) {
  // A reference whose start + length wraps around.
  std::vector<uint8_t> bytes = serialize_store({make_info(1, 0, 10), make_info(1, 10, 20)});
  // Offset 16 + 8 + 4 is the reference's postings start, after the header, data offset and
  // doc_freq; with length 10 it wraps past 2^64.
  store_u64_le(bytes.data() + 16 + 8 + 4, ~uint64_t{0} - 3);
  expect_corrupt(open_store(bytes).get(0));
  // Both the reference and the packed term are refused.
  expect_corrupt(open_store(bytes).get(1));
}

TEST(TermInfoStore, FlippedOrCutBytesNeverReadOutside) {
  // Two blocks, the second of 4 terms.
  const std::vector<uint8_t> good = serialize_store(make_infos(260, true));
  // Opening and every lookup may fail, but only with DataCorrupted.
  auto exercise = [&](const std::vector<uint8_t>& bytes) {
    auto store = TermInfoStore::open(slice_of(bytes));
    if (!store) {
      EXPECT_EQ(store.error().kind(), EngineError::Kind::DataCorrupted);
      return;
    }
    // First, inner and last terms of both blocks, and past the end.
    for (const uint64_t ord : {0, 1, 2, 127, 254, 255, 256, 257, 259, 260, 511, 512}) {
      auto got = store->get(ord);
      if (!got) {
        EXPECT_EQ(got.error().kind(), EngineError::Kind::DataCorrupted);
      }
    }
  };
  // Every proper prefix, then every byte flipped in its lowest bit and in all bits.
  for (size_t len = 0; len < good.size(); ++len) exercise({good.begin(), good.begin() + len});
  for (size_t at = 0; at < good.size(); ++at) {
    for (const uint8_t mask : {0x01, 0xFF}) {
      std::vector<uint8_t> bytes = good;
      bytes[at] ^= mask;
      exercise(bytes);
    }
  }
}

}  // namespace
}  // namespace quorlin
