#include "quorlin/bitpacker/block32_codec.h"

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pack_model.h"

namespace quorlin {
namespace {

using Block32 = std::array<uint32_t, kBlock32Size>;

// Value i at stream bits i·b..: width 7, values 1, 2, 3 are 01 C1 00 (then 0s).
TEST(Block32Codec, HandPackedLayout) {
  Block32 v{};
  v[0] = 1;
  v[1] = 2;
  v[2] = 3;
  v[31] = 0x7F;  // stream bits 217..223: the top 7 bits of word 6
  std::vector<uint8_t> expected(28, 0);
  expected[0] = 0x01;
  expected[1] = 0xC1;
  expected[27] = 0xFE;
  std::vector<uint8_t> out(28);
  EXPECT_EQ(pack_block32(v, out, 7), 28u);
  EXPECT_EQ(out, expected);
  Block32 back{};
  EXPECT_EQ(unpack_block32(expected, back, 7), 28u);
  EXPECT_EQ(back, v);
}

// Every width: bytes equal the one-lane model; decoding an input of exactly
// 4·b bytes gives the values back.
TEST(Block32Codec, MatchesModelAtEveryWidth) {
  std::mt19937_64 rng(3);
  for (uint32_t bits = 0; bits <= 32; ++bits) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(bits);
      Block32 v{};
      for (auto& x : v) x = static_cast<uint32_t>(model::random_below_pow2(rng, bits));
      const std::vector<uint8_t> expected = model::model_pack({v.begin(), v.end()}, 1, bits);
      std::vector<uint8_t> out(4 * bits);
      ASSERT_EQ(pack_block32(v, out, static_cast<uint8_t>(bits)), expected.size());
      EXPECT_EQ(out, expected);
      Block32 back{};
      back.fill(0xDEADBEEF);
      ASSERT_EQ(unpack_block32(expected, back, static_cast<uint8_t>(bits)), expected.size());
      EXPECT_EQ(back, v);
    }
  }
}

TEST(Block32Codec, PreconditionsPanic) {
  Block32 v{};
  std::vector<uint8_t> bytes(4 * 33);
  EXPECT_EQ(model::panic_text([&] { pack_block32(v, bytes, 33); }), "assertion failed: num_bits <= 32");
  EXPECT_EQ(model::panic_text([&] { unpack_block32(std::span(bytes).first(11), v, 3); }),
            "assertion failed: input.size() >= len");
}

}  // namespace
}  // namespace quorlin
