/*
 * Tests the on-disk alive-bitset format and its reader. A BitSet with some docs removed is
 * serialized, and the bytes are reopened through AliveBitSet::open. The result is then checked doc
 * by doc, word by word and byte by byte. Damaged byte strings must be refused as DataCorrupted.
 * Intersection must keep only docs alive in both sides, treat a missing side as no filter, and
 * panic when the two max values differ.
 */
#include "quorlin/core/alive_bitset.h"

#include <gtest/gtest.h>

#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Starts from every doc in [0, max_doc) alive and then removes the listed ones.
BitSet alive_except(uint32_t max_doc, std::vector<uint32_t> deleted) {
  BitSet alive = BitSet::with_max_value_and_full(max_doc);
  for (uint32_t doc : deleted) alive.remove(doc);
  return alive;
}

std::vector<uint32_t> alive_docs(const AliveBitSet& alive) {
  std::vector<uint32_t> docs;
  for (uint32_t doc : alive.iter_alive()) docs.push_back(doc);
  return docs;
}

TEST(AliveBitSet, SerializedFormRoundTrips) {
  for (uint32_t max_doc : {0u, 1u, 63u, 64u, 65u, 130u}) {
    SCOPED_TRACE(max_doc);
    std::vector<uint32_t> deleted;
    // Deletes every third doc starting at 0. For max_doc 10 that is 0, 3, 6 and 9, which leaves 6
    // alive.
    for (uint32_t doc = 0; doc < max_doc; doc += 3) deleted.push_back(doc);
    const BitSet alive = alive_except(max_doc, deleted);
    const std::vector<uint8_t> bytes = serialize_alive_bitset(alive);
    // The size is a 4-byte header plus one 8-byte word per started block of 64 docs. For 65 docs,
    // (65 + 63) / 64 = 2 words, so 20 bytes; for 0 docs, just the 4-byte header.
    ASSERT_EQ(bytes.size(), 4 + 8 * ((max_doc + 63) / 64));

    auto opened = AliveBitSet::open(SharedBytes::from_vec(bytes));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->max_value(), max_doc);
    EXPECT_EQ(opened->num_alive_docs(), max_doc - deleted.size());
    // Probes two ids past the end, so ids at or above max_doc must read as deleted, never alive.
    for (uint32_t doc = 0; doc < max_doc + 2; ++doc) {
      const bool expected = doc < max_doc && doc % 3 != 0;
      EXPECT_EQ(opened->is_alive(doc), expected) << doc;
      EXPECT_EQ(opened->is_deleted(doc), !expected) << doc;
    }
    EXPECT_EQ(opened->to_bitset(), alive);
  }
}

TEST(AliveBitSet, BytesAreTheWordsLowBitFirst) {
  const AliveBitSet alive = AliveBitSet::for_alive(alive_except(10, {0, 1, 9}));
  ASSERT_EQ(alive.bytes().size(), 8u);
  // bytes() holds the words without the header. Doc 0 is the lowest bit of byte 0, so deleting
  // docs 0 and 1 clears its two low bits. Byte 1 holds doc 8 (alive) and doc 9 (deleted).
  EXPECT_EQ(alive.bytes()[0], 0b1111'1100);
  EXPECT_EQ(alive.bytes()[1], 0b0000'0001);
}

TEST(AliveBitSet, SerializedFormOfSeventyDocsWithTwoDeleted) {
  // 0xfe clears only bit 0 (doc 0). 0x3d is 0b0011'1101, so docs 64 and 66-69 are alive and 65 is
  // deleted.
  const std::vector<uint8_t> expected = {70, 0, 0, 0,                                      // max value
                                         0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // docs 0-63, 0 deleted
                                         0x3d, 0, 0, 0, 0, 0, 0, 0};                       // docs 64-69, 65 deleted
  EXPECT_EQ(serialize_alive_bitset(alive_except(70, {0, 65})), expected);
}

TEST(AliveBitSet, DamagedBytesAreCorruption) {
  // The cases are empty input, a header cut short, a word cut short, no word at all, an extra
  // word, and a set bit at or beyond the max value of 10.
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {10, 0, 0},
      {10, 0, 0, 0, 0xff, 0x03, 0, 0},                           // words cut short
      {10, 0, 0, 0},                                             // no word for 10 bits
      {10, 0, 0, 0, 0xff, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // one word too many
      {10, 0, 0, 0, 0xff, 0x07, 0, 0, 0, 0, 0, 0},               // bit 10 set
  };
  for (const auto& bytes : cases) {
    auto opened = AliveBitSet::open(SharedBytes::from_vec(bytes));
    ASSERT_FALSE(opened) << bytes.size();
    EXPECT_EQ(opened.error().kind(), EngineError::Kind::DataCorrupted);
  }
}

TEST(AliveBitSet, IntersectionKeepsDocumentsAliveInBoth) {
  const AliveBitSet a = AliveBitSet::for_alive(alive_except(70, {1, 2, 65}));
  const AliveBitSet b = AliveBitSet::for_alive(alive_except(70, {2, 3, 69}));
  auto both = intersect_alive_bitsets(a, b);
  ASSERT_TRUE(both);
  // 70 docs minus the union {1, 2, 3, 65, 69} leaves 65 alive.
  EXPECT_EQ(both->num_alive_docs(), 65u);
  EXPECT_EQ(both->max_value(), 70u);
  for (uint32_t doc : {1u, 2u, 3u, 65u, 69u}) EXPECT_TRUE(both->is_deleted(doc)) << doc;

  // A missing side does not filter, so the present side's alive docs come back unchanged; with
  // both sides missing there is no bitset at all.
  EXPECT_EQ(alive_docs(*intersect_alive_bitsets(a, std::nullopt)), alive_docs(a));
  EXPECT_EQ(alive_docs(*intersect_alive_bitsets(std::nullopt, b)), alive_docs(b));
  EXPECT_FALSE(intersect_alive_bitsets(std::nullopt, std::nullopt));
}

TEST(AliveBitSet, IntersectionOfDifferentSizesPanics) {
  const AliveBitSet a = AliveBitSet::for_alive(alive_except(10, {}));
  const AliveBitSet b = AliveBitSet::for_alive(alive_except(11, {}));
  // Mismatched max values (10 vs 11) are a panic, not an error result.
  EXPECT_THROW((void)intersect_alive_bitsets(a, b), Panic);
}

}  // namespace
}  // namespace quorlin
