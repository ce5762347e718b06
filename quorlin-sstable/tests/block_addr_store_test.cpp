/*
 * Tests the block address store by writing addresses with BlockAddrStoreWriter and reading them
 * back through BlockAddrStore. Random contiguous blocks are checked against a plain vector model
 * for get and locate_with_ord. Small hand-built inputs pin the exact bytes of the metas and the
 * bit-packed residual data. Other cases damage the metas or truncate the data to check that open
 * reports corruption and lookups stop short. One case checks that the writer panics on residuals
 * too wide to pack.
 */
#include "quorlin/sstable/block_addr_store.h"

#include <gtest/gtest.h>

#include <random>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// The two sections a writer produces: fixed-size metas and the residual data they point into.
struct Store {
  std::vector<uint8_t> metas;
  std::vector<uint8_t> data;
};

Store write_store(const std::vector<BlockAddr>& addrs) {
  BlockAddrStoreWriter writer;
  for (const BlockAddr& addr : addrs) writer.write_block_meta(addr);
  // Addresses are written out in groups of 128; flush_block writes the last group that has not
  // filled.
  writer.flush_block();
  return {writer.metas(), writer.data()};
}

BlockAddrStore open_store(const Store& store) {
  auto opened = BlockAddrStore::open(SharedBytes::from_vec(store.metas), SharedBytes::from_vec(store.data));
  EXPECT_TRUE(opened.has_value());
  return *opened;
}

// Contiguous blocks of irregular lengths and key counts, some runs regular.
std::vector<BlockAddr> random_addrs(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<BlockAddr> addrs;
  uint64_t start = 0;
  uint64_t ordinal = 0;
  for (size_t i = 0; i < n; ++i) {
    // Blocks 50 to 99, 150 to 199 and so on all have length 4100 and 300 keys, giving runs of
    // equal steps between stretches of random ones.
    const bool regular = (i / 50) % 2 == 1;
    const uint64_t len = regular ? 4100 : 5 + rng() % 9000;
    const uint64_t keys = regular ? 300 : 1 + rng() % 700;
    addrs.push_back({start, start + len, ordinal});
    start += len;
    ordinal += keys;
  }
  return addrs;
}

// The last block whose first ordinal is <= k.
uint64_t model_locate(const std::vector<BlockAddr>& addrs, uint64_t k) {
  uint64_t found = 0;
  for (size_t b = 0; b < addrs.size(); ++b) {
    if (addrs[b].first_ordinal <= k) found = b;
  }
  return found;
}

TEST(BlockAddrStore, MatchesVectorModel) {
  // Sizes 127, 128 and 129 cover a store block one short of full, exactly full, and one address
  // into a second block.
  for (const size_t n : {1, 2, 127, 128, 129, 1000}) {
    SCOPED_TRACE(n);
    const std::vector<BlockAddr> addrs = random_addrs(n, static_cast<uint32_t>(n));
    const Store written = write_store(addrs);
    // One meta per started group of 128 addresses, e.g. 129 gives 2 metas.
    EXPECT_EQ(written.metas.size(), ((n + 127) / 128) * kBlockAddrBlockMetaLen);
    const BlockAddrStore store = open_store(written);
    for (size_t b = 0; b < n; ++b) ASSERT_EQ(store.get(b), addrs[b]) << b;
    EXPECT_EQ(store.get(n), std::nullopt);
    EXPECT_EQ(store.get(n + 500), std::nullopt);

    // Ordinals at, just after and just before each block start, plus 0 and one well past the last
    // block, hit every boundary of the model.
    const uint64_t past_last = addrs.back().first_ordinal + 1000;
    std::vector<uint64_t> ordinals = {0, past_last};
    for (const BlockAddr& addr : addrs) {
      ordinals.push_back(addr.first_ordinal);
      ordinals.push_back(addr.first_ordinal + 1);
      if (addr.first_ordinal > 0) ordinals.push_back(addr.first_ordinal - 1);
    }
    for (const uint64_t k : ordinals) ASSERT_EQ(store.locate_with_ord(k), model_locate(addrs, k)) << k;
  }
}

TEST(BlockAddrStore, OneBlockStoreBytes) {
  // One block from 7 to 107 that starts at ordinal 3.
  const Store written = write_store({{7, 107, 3}});
  std::vector<uint8_t> meta;
  append_u64_le(meta, 0);    // data offset
  append_u64_le(meta, 7);    // first start
  append_u64_le(meta, 3);    // first ordinal
  append_u32_le(meta, 100);  // K = the block's length
  append_u32_le(meta, 0);    // R
  meta.push_back(1);         // t
  meta.push_back(1);         // m
  append_u16_le(meta, 0);    // one block
  EXPECT_EQ(written.metas, meta);
  // The end residual: deviation 0 plus bias 1.
  EXPECT_EQ(written.data, std::vector<uint8_t>{0x01});
}

// Four blocks of 10 bytes and 5 keys each: the fitted slopes match the steps exactly, so each
// residual is just the bias 1 and fits in one bit.
TEST(BlockAddrStore, RegularBlocksPackToOneBits) {
  std::vector<BlockAddr> addrs;
  for (uint64_t i = 0; i < 4; ++i) addrs.push_back({10 * i, 10 * i + 10, 5 * i});
  const Store written = write_store(addrs);
  const BlockAddrBlockMeta meta = BlockAddrBlockMeta::deserialize(written.metas.data());
  EXPECT_EQ(meta.offset_slope, 10u);
  EXPECT_EQ(meta.ordinal_slope, 5u);
  EXPECT_EQ(meta.offset_width, 1);
  EXPECT_EQ(meta.ordinal_width, 1);
  EXPECT_EQ(meta.num_blocks_minus_one, 3);
  // Three (offset, ordinal) pairs and the end: seven 1 bits.
  EXPECT_EQ(written.data, std::vector<uint8_t>{0x7F});
}

TEST(BlockAddrStore, SlopeFitTiesGoToTheLaterPoint) {
  // Points (1, 10), (2, 21), (3, 32) all have integer slope 10; the fit
  // takes (3, 32) as both lowest and highest: (32 + 32 + 3) / 6 = 11.
  const std::vector<BlockAddr> addrs = {{0, 10, 0}, {10, 21, 4}, {21, 32, 8}};
  const Store written = write_store(addrs);
  EXPECT_EQ(BlockAddrBlockMeta::deserialize(written.metas.data()).offset_slope, 11u);
  const BlockAddrStore store = open_store(written);
  for (size_t b = 0; b < addrs.size(); ++b) EXPECT_EQ(store.get(b), addrs[b]);
}

// The first 128 addresses fill a store block, which is written at once; the 129th starts a second
// whose data offset is where the first one's residuals end.
TEST(BlockAddrStore, SecondStoreBlockStartsAfterTheFirstResiduals) {
  const std::vector<BlockAddr> addrs = random_addrs(129, 9);
  BlockAddrStoreWriter writer;
  for (size_t b = 0; b < 128; ++b) writer.write_block_meta(addrs[b]);
  const size_t first_len = writer.data().size();
  EXPECT_EQ(writer.metas().size(), kBlockAddrBlockMetaLen);
  writer.write_block_meta(addrs[128]);
  writer.flush_block();
  writer.flush_block();  // nothing buffered: writes nothing
  ASSERT_EQ(writer.metas().size(), 2 * kBlockAddrBlockMetaLen);
  const BlockAddrBlockMeta first = BlockAddrBlockMeta::deserialize(writer.metas().data());
  const BlockAddrBlockMeta second = BlockAddrBlockMeta::deserialize(writer.metas().data() + kBlockAddrBlockMetaLen);
  EXPECT_EQ(first.num_blocks_minus_one, 127);
  EXPECT_EQ(second.data_offset, first_len);
  EXPECT_EQ(second.first_start, addrs[128].start);
  EXPECT_EQ(second.first_ordinal, addrs[128].first_ordinal);
  EXPECT_EQ(second.num_blocks_minus_one, 0);

  std::vector<uint8_t> serialized;
  writer.serialize(serialized);
  // serialize writes the metas length as u64, then the metas, then the data.
  EXPECT_EQ(load_u64_le(serialized.data()), 2 * kBlockAddrBlockMetaLen);
  EXPECT_EQ(serialized.size(), 8 + writer.metas().size() + writer.data().size());
}

TEST(BlockAddrStore, OpenRefusesDamagedMetas) {
  const Store good = write_store(random_addrs(200, 4));
  struct Case {
    const char* name;
    size_t offset;  // into the metas
    std::vector<uint8_t> bytes;
  };
  // Offsets follow the 36-byte meta layout pinned in OneBlockStoreBytes; offset 36 lands on the
  // second meta's data offset.
  const Case cases[] = {
      {"data offset past the data", 36, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
      {"offset width 57", 33, {57}},
      {"offset width 0", 33, {0}},
      {"ordinal width 200", 32, {200}},
      {"128 blocks plus one", 34, {128, 0}},
  };
  for (const Case& c : cases) {
    Store bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.metas.begin() + static_cast<ptrdiff_t>(c.offset));
    auto opened = BlockAddrStore::open(SharedBytes::from_vec(bad.metas), SharedBytes::from_vec(bad.data));
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidData) << c.name;
    EXPECT_EQ(opened.error().message(), "SSTable corruption") << c.name;
  }
  Store ragged = good;
  // A metas section that is not a whole number of metas is refused.
  ragged.metas.pop_back();
  EXPECT_FALSE(BlockAddrStore::open(SharedBytes::from_vec(ragged.metas), SharedBytes::from_vec(ragged.data)));
}

TEST(BlockAddrStore, ShortResidualsGiveNoAddressAndNoOverread) {
  const std::vector<BlockAddr> addrs = random_addrs(100, 5);
  Store written = write_store(addrs);
  const size_t full = written.data.size();
  // Every truncation of the residual data is opened and read.
  for (size_t len = 0; len < full; ++len) {
    Store cut = written;
    cut.data.resize(len);
    const BlockAddrStore store = open_store(cut);
    size_t readable = 0;
    while (readable < addrs.size() && store.get(readable)) ++readable;
    // Blocks that still decode decode right; later ones are missing.
    for (size_t b = 1; b < readable; ++b) EXPECT_EQ(store.get(b), addrs[b]);
    EXPECT_LT(readable, addrs.size());
    (void)store.locate_with_ord(addrs.back().first_ordinal);
  }
}

TEST(BlockAddrStore, LocateWithoutMetasIsCorruption) {
  // With no metas there are no groups, so get finds nothing and locate_with_ord reports corruption
  // instead of answering block 0.
  const BlockAddrStore store = open_store({});
  EXPECT_EQ(store.get(0), std::nullopt);
  auto located = store.locate_with_ord(0);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().message(), "SSTable corruption");
}

TEST(BlockAddrStore, WriterRefusesResidualsWiderThan56Bits) {
  BlockAddrStoreWriter writer;
  writer.write_block_meta({0, 10, 0});
  // An end near 2^60 after a 10-byte block leaves a residual wider than 56 bits, which flush_block
  // refuses with a panic.
  writer.write_block_meta({10, uint64_t{1} << 60, 1});
  try {
    writer.flush_block();
    FAIL() << "no panic";
  } catch (const Panic& panic) {
    EXPECT_EQ(panic.message(), "assertion failed: num_bits <= 56");
  }
}

}  // namespace
}  // namespace quorlin
