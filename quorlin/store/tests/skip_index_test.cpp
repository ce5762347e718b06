/*
 * Tests the skip index round trip: SkipIndexBuilder writes checkpoints and SkipIndex reads them
 * back. The builder writes the layer count, the running layer ends from the top, then each layer's
 * blocks, top layer first. Helpers build contiguous checkpoint runs and count the checkpoints and
 * blocks in each layer. The tests check layer shapes, seek against a linear scan, and check_layers
 * against hand-built layers that disagree. They also confirm that damaged, truncated or flipped
 * bytes end in a DataCorrupted error rather than a crash. The builder is expected to raise a Panic
 * on checkpoints that do not follow.
 */
#include "quorlin/store/skip_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/store/checkpoint_block.h"
#include "quorlin/store/skip_index_builder.h"
#include "store_test_support.h"

namespace quorlin {
namespace {

using testing::all_checkpoints;

// Checkpoints of `count` blocks of 1 to 5 docs and 1 to 400 bytes each,
// starting at doc 0 and byte 0, as the store writer produces them.
std::vector<Checkpoint> make_checkpoints(size_t count) {
  std::vector<Checkpoint> checkpoints;
  Checkpoint previous{};
  for (size_t i = 0; i < count; ++i) {
    // Doc counts cycle through 1 to 5 and byte lengths step by 37 modulo 400. So i = 0 gives docs
    // [0,1) and bytes [0,1), and i = 1 gives docs [1,3) and bytes [1,39).
    const Checkpoint c{previous.doc_end, static_cast<uint32_t>(previous.doc_end + 1 + i % 5), previous.byte_end,
                       previous.byte_end + 1 + (i * 37) % 400};
    checkpoints.push_back(c);
    previous = c;
  }
  return checkpoints;
}

std::vector<uint8_t> build(const std::vector<Checkpoint>& checkpoints) {
  SkipIndexBuilder builder;
  for (const Checkpoint& c : checkpoints) builder.insert(c);
  std::vector<uint8_t> out;
  builder.write(out);
  return out;
}

SkipIndex open_index(std::vector<uint8_t> bytes) {
  auto index = SkipIndex::open(SharedBytes::from_vec(std::move(bytes)));
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  // An index that fails to open fails the test here and is replaced by an empty index, so the
  // caller can continue.
  return std::move(index).value_or(SkipIndex());
}

// Per layer, top first: {checkpoints, checkpoint blocks}.
std::vector<std::pair<size_t, size_t>> layer_shapes(const SkipIndex& index) {
  std::vector<std::pair<size_t, size_t>> shapes;
  for (const SharedBytes& layer : index.layers()) {
    std::span<const uint8_t> cursor = layer.as_slice();
    size_t checkpoints = 0;
    size_t blocks = 0;
    // A layer is a run of serialized checkpoint blocks. Each deserialize call consumes one block
    // from the cursor until the layer is used up.
    while (!cursor.empty()) {
      detail::CheckpointBlock block;
      EXPECT_TRUE(block.deserialize(cursor).has_value());
      checkpoints += block.len();
      ++blocks;
    }
    shapes.emplace_back(checkpoints, blocks);
  }
  return shapes;
}

TEST(SkipIndex, NoBlocksIsOneByteAndFindsNothing) {
  const std::vector<uint8_t> bytes = build({});
  // With no checkpoints the builder has no layers, so write emits only the layer count of zero.
  EXPECT_EQ(bytes, std::vector<uint8_t>{0x80});
  const SkipIndex index = open_index(bytes);
  EXPECT_TRUE(index.layers().empty());
  EXPECT_EQ(index.seek(0).value(), std::nullopt);
  EXPECT_TRUE(all_checkpoints(index).empty());
}

TEST(SkipIndex, OneBlockGoldenBytes) {
  const std::vector<uint8_t> bytes = build({{0, 5, 0, 300}});
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x81, 0x86, 0x81, 0x80, 0x80, 0x85, 0x2C, 0x82}));
  const SkipIndex index = open_index(bytes);
  EXPECT_EQ(index.seek(4).value(), (Checkpoint{0, 5, 0, 300}));
  // Doc 5 is the block's doc_end, so it lies past every block and seek finds nothing.
  EXPECT_EQ(index.seek(5).value(), std::nullopt);
}

TEST(SkipIndex, LayersOfEightNineAndSixtyFourBlocks) {
  struct Case {
    size_t blocks;
    std::vector<std::pair<size_t, size_t>> shapes;  // top first
  };
  // By these shapes a layer's block fills at eight checkpoints. For 9 blocks, the bottom layer's
  // first full block carries one checkpoint up, and write flushes the last partial block up as a
  // second one. For 65 blocks, the middle layer fills at 8, sending one checkpoint to the top, and
  // its ninth arrives at write, so the top ends with 2.
  const Case cases[] = {
      {7, {{7, 1}}},
      {8, {{1, 1}, {8, 1}}},
      {9, {{2, 1}, {9, 2}}},
      {64, {{1, 1}, {8, 1}, {64, 8}}},
      {65, {{2, 1}, {9, 2}, {65, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    const std::vector<Checkpoint> checkpoints = make_checkpoints(c.blocks);
    const SkipIndex index = open_index(build(checkpoints));
    EXPECT_EQ(layer_shapes(index), c.shapes);
    // Reading the bottom layer back in order must give exactly the inserted checkpoints.
    EXPECT_EQ(all_checkpoints(index), checkpoints);
  }
}

TEST(SkipIndex, SeekMatchesALinearScan) {
  for (const size_t count : {1, 2, 7, 8, 9, 63, 64, 65, 200, 513}) {
    SCOPED_TRACE(count);
    const std::vector<Checkpoint> checkpoints = make_checkpoints(count);
    const SkipIndex index = open_index(build(checkpoints));
    const uint32_t num_docs = checkpoints.back().doc_end;
    size_t expected = 0;
    for (uint32_t doc = 0; doc < num_docs + 3; ++doc) {
      while (expected < checkpoints.size() && checkpoints[expected].doc_end <= doc) ++expected;
      const auto found = index.seek(doc);
      ASSERT_TRUE(found.has_value()) << found.error().to_string();
      if (expected == checkpoints.size()) {
        ASSERT_EQ(*found, std::nullopt) << "doc " << doc;
      } else {
        ASSERT_EQ(*found, checkpoints[expected]) << "doc " << doc;
      }
    }
    // The largest doc id must also find nothing, not wrap around.
    EXPECT_EQ(index.seek(UINT32_MAX).value(), std::nullopt);
  }
}

TEST(SkipIndex, CheckpointsMayStartAnywhereAndSpanWideOffsets) {
  // Stacked stores and large files: a first checkpoint away from zero and
  // byte offsets past 32 bits.
  const uint64_t far = uint64_t{1} << 40;
  const std::vector<Checkpoint> checkpoints = {{100, 104, far, far + 9000}, {104, 105, far + 9000, far + 9001}};
  const SkipIndex index = open_index(build(checkpoints));
  // Doc 99 lies before the first checkpoint, yet seek still returns it.
  // StoreReader::get_document_bytes therefore checks doc_start itself.
  EXPECT_EQ(index.seek(99).value(), checkpoints[0]);
  EXPECT_EQ(index.seek(104).value(), checkpoints[1]);
  EXPECT_EQ(all_checkpoints(index), checkpoints);
}

TEST(SkipIndex, CheckLayersGivesWhatTheBottomLayerCovers) {
  const uint64_t far = uint64_t{1} << 40;
  for (const std::vector<Checkpoint>& checkpoints :
       {make_checkpoints(0), make_checkpoints(1), make_checkpoints(8), make_checkpoints(9), make_checkpoints(64),
        make_checkpoints(70), std::vector<Checkpoint>{{100, 104, far, far + 9000}}}) {
    SCOPED_TRACE(checkpoints.size());
    const auto covered = open_index(build(checkpoints)).check_layers();
    ASSERT_TRUE(covered.has_value()) << covered.error().to_string();
    // check_layers reports the span from the first checkpoint's starts to the last one's ends, and
    // zeros when there are no checkpoints.
    const Checkpoint expected =
        checkpoints.empty() ? Checkpoint{}
                            : Checkpoint{checkpoints.front().doc_start, checkpoints.back().doc_end,
                                         checkpoints.front().byte_start, checkpoints.back().byte_end};
    EXPECT_EQ(*covered, expected);
  }
}

// Several layers pin every doc range down: any changed byte either fails
// the check or changes what the bottom layer covers (which the store compares
// with its blocks).
TEST(SkipIndex, CheckLayersCatchesEveryChangedByteOfSeveralLayers) {
  const std::vector<Checkpoint> checkpoints = make_checkpoints(70);
  const std::vector<uint8_t> valid = build(checkpoints);
  ASSERT_EQ(open_index(valid).layers().size(), 3u);
  const Checkpoint covered{0, checkpoints.back().doc_end, 0, checkpoints.back().byte_end};
  for (size_t at = 0; at < valid.size(); ++at) {
    for (const uint8_t pattern : {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF}) {
      std::vector<uint8_t> bytes = valid;
      bytes[at] = pattern;
      // A pattern equal to the original byte leaves the index unchanged and is skipped.
      if (bytes == valid) continue;
      auto index = SkipIndex::open(SharedBytes::from_vec(std::move(bytes)));
      // Being refused at open counts as catching the change.
      if (!index) continue;
      const auto checked = index->check_layers();
      EXPECT_TRUE(!checked || *checked != covered) << fmt::format("byte {} set to {}", at, pattern);
    }
  }
}

TEST(SkipIndex, CheckLayersRefusesLayersThatDisagree) {
  // One upper checkpoint over a bottom block of two checkpoints.
  const auto two_layers = [](Checkpoint upper, std::vector<Checkpoint> bottom_checkpoints) {
    std::vector<uint8_t> bottom;
    detail::CheckpointBlock block;
    for (const Checkpoint& c : bottom_checkpoints) block.push(c);
    block.serialize(bottom);
    std::vector<uint8_t> top;
    block.clear();
    // Zero stands for "up to the end of the bottom block", so the default case has the top
    // checkpoint cover it exactly.
    upper.byte_end = upper.byte_end == 0 ? bottom.size() : upper.byte_end;
    block.push(upper);
    block.serialize(top);
    // Laid out in the order SkipIndexBuilder::write uses: layer count, running layer ends from the
    // top, then the top layer's bytes and the bottom layer's bytes.
    std::vector<uint8_t> bytes = {0x82, static_cast<uint8_t>(0x80 | top.size()),
                                  static_cast<uint8_t>(0x80 | (top.size() + bottom.size()))};
    bytes.insert(bytes.end(), top.begin(), top.end());
    bytes.insert(bytes.end(), bottom.begin(), bottom.end());
    return bytes;
  };
  const std::vector<Checkpoint> bottom = {{0, 5, 0, 300}, {5, 7, 300, 310}};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"upper doc start off", two_layers({1, 7, 0, 0}, bottom)},
      {"upper doc end off", two_layers({0, 8, 0, 0}, bottom)},
      {"upper bytes short of the block", two_layers({0, 7, 0, 3}, bottom)},
      {"a checkpoint without docs", two_layers({0, 7, 0, 0}, {{0, 7, 0, 300}, {7, 7, 300, 310}})},
      {"two blocks in the top layer", [] {
         std::vector<uint8_t> block_bytes;
         detail::CheckpointBlock block;
         block.push({0, 5, 0, 300});
         block.serialize(block_bytes);
         std::vector<uint8_t> bytes = {0x81, static_cast<uint8_t>(0x80 | (2 * block_bytes.size()))};
         bytes.insert(bytes.end(), block_bytes.begin(), block_bytes.end());
         bytes.insert(bytes.end(), block_bytes.begin(), block_bytes.end());
         return bytes;
       }()},
  };
  // The unchanged pair of layers must pass, so each failure below comes from its one altered
  // field.
  ASSERT_TRUE(open_index(two_layers({0, 7, 0, 0}, bottom)).check_layers().has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = open_index(c.bytes).check_layers();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), EngineError::Kind::DataCorrupted) << checked.error().to_string();
  }
}

TEST(SkipIndexBuilder, CheckpointsThatDoNotFollowAreABrokenInvariant) {
  SkipIndexBuilder builder;
  builder.insert({0, 5, 0, 300});
  // The doc gap (6 after 5) and the byte gap (301 after 300) must each be refused on their own.
  EXPECT_THROW(builder.insert({6, 7, 300, 310}), Panic);
  EXPECT_THROW(builder.insert({5, 7, 301, 310}), Panic);
}

TEST(SkipIndex, DamagedBytesAreCorruption) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool fails_at_open;  // else: open succeeds and seek(0) fails
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"truncated layer count", {0x00}, true},
      {"missing layer end", {0x81}, true},
      {"layer count over 32 bits", {0x00, 0x00, 0x00, 0x00, 0x10, 0x80}, true},
      {"more layers than bytes", {0x8A, 0x81, 0x82}, true},
      {"layer end past the data", {0x81, 0x90, 0x81, 0x80, 0x80, 0x85, 0x2C, 0x82}, true},
      {"layer data past the last end", {0x81, 0x86, 0x81, 0x80, 0x80, 0x85, 0x2C, 0x82, 0x80}, true},
      {"layer ends decreasing", {0x82, 0x86, 0x83, 0x81, 0x80, 0x80, 0x85, 0x2C, 0x82}, true},
      {"empty layer", {0x82, 0x86, 0x86, 0x81, 0x80, 0x80, 0x85, 0x2C, 0x82}, true},
      {"no layers but data", {0x80, 0x81}, true},
      {"block count 0", {0x81, 0x83, 0x80, 0x80, 0x80}, false},
      {"block count 9", {0x81, 0x83, 0x89, 0x80, 0x80}, false},
      {"truncated pair", {0x81, 0x84, 0x81, 0x80, 0x80, 0x85}, false},
      {"truncated vint", {0x81, 0x84, 0x81, 0x80, 0x80, 0x05}, false},
      {"doc count wider than 32 bits", {0x81, 0x89, 0x81, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x10, 0x81}, false},
      {"doc sum overflows 32 bits",
       {0x81, 0x8D, 0x81, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x80},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = SkipIndex::open(SharedBytes::from_vec(c.bytes));
    if (c.fails_at_open) {
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(index.error().kind(), EngineError::Kind::DataCorrupted) << index.error().to_string();
      continue;
    }
    ASSERT_TRUE(index.has_value()) << index.error().to_string();
    // The remaining cases open fine, since their damage lies inside a layer and only shows when
    // the layer is read.
    const auto found = index->seek(0);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), EngineError::Kind::DataCorrupted) << found.error().to_string();
    LayerCursor cursor = index->checkpoints();
    EXPECT_FALSE(cursor.next().has_value());
    EXPECT_EQ(cursor.next().value(), std::nullopt);  // exhausted after the error
  }
}

TEST(SkipIndex, UpperCheckpointPointingPastItsLayerIsCorruption) {
  // Top layer: one checkpoint [0, 5) whose block starts at byte 50 of a
  // bottom layer of 6 bytes.
  std::vector<uint8_t> top;
  detail::CheckpointBlock block;
  block.push({0, 5, 50, 56});
  block.serialize(top);
  // Six bytes, so the top checkpoint's block start of 50 lies far outside this layer.
  const std::vector<uint8_t> bottom = {0x81, 0x80, 0x80, 0x85, 0x2C, 0x82};
  std::vector<uint8_t> bytes = {0x82, static_cast<uint8_t>(0x80 | top.size()),
                                static_cast<uint8_t>(0x80 | (top.size() + bottom.size()))};
  bytes.insert(bytes.end(), top.begin(), top.end());
  bytes.insert(bytes.end(), bottom.begin(), bottom.end());
  const SkipIndex index = open_index(bytes);
  const auto found = index.seek(0);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_FALSE(LayerCursor::open(index.layers()[1], 7).has_value());
}

TEST(SkipIndex, EveryTruncationAndByteFlipIsHandled) {
  const std::vector<uint8_t> valid = build(make_checkpoints(70));
  std::vector<std::vector<uint8_t>> damaged;
  // Every prefix of the valid bytes, from empty up to one byte short.
  for (size_t len = 0; len < valid.size(); ++len) damaged.emplace_back(valid.begin(), valid.begin() + len);
  for (size_t at = 0; at < valid.size(); ++at) {
    for (const uint8_t pattern : {0x00, 0x7F, 0x80, 0xFF}) {
      damaged.push_back(valid);
      damaged.back()[at] = pattern;
    }
  }
  for (const std::vector<uint8_t>& bytes : damaged) {
    auto index = SkipIndex::open(SharedBytes::from_vec(bytes));
    if (!index) continue;
    // Results are ignored. The test only needs each call to return, with no crash.
    for (const uint32_t doc : {0u, 1u, 50u, 139u, 500u}) (void)index->seek(doc);
    LayerCursor cursor = index->checkpoints();
    // The step count is capped, so a cursor that never reports its end cannot hang the test.
    for (int i = 0; i < 200; ++i) {
      auto next = cursor.next();
      if (!next || !*next) break;
    }
  }
}

}  // namespace
}  // namespace quorlin
