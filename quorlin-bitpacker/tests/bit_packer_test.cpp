/*
 * Tests BitPacker against the bit model and against BitUnpacker. It covers the width computed for
 * a maximum value, and the byte layout and length at every readable width. It also checks byte
 * alignment after flush and the assertion raised when a value does not fit its width.
 */
#include "quorlin/bitpacker/bit_packer.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pack_model.h"
#include "quorlin/bitpacker/bit_unpacker.h"

namespace quorlin {
namespace {

// Widths above 56 round up to 64: 2^56 - 1 needs 56 bits, but 2^56 gives 64. A maximum of 0 needs
// no bits at all.
TEST(BitPacker, ComputeNumBits) {
  const struct {
    uint64_t max_value;
    uint8_t expected;
  } cases[] = {
      {0, 0},           {1, 1},  {2, 2},  {255, 8}, {256, 9}, {UINT32_MAX, 32}, {(uint64_t{1} << 56) - 1, 56},
      {uint64_t{1} << 56, 64}, {(uint64_t{1} << 63) - 1, 64}, {UINT64_MAX, 64},
  };
  for (const auto& tc : cases) EXPECT_EQ(compute_num_bits(tc.max_value), tc.expected) << tc.max_value;
}

// Every readable width: the bytes hold value i at bits i·w.. (bit model), take
// exactly ceil(n·w / 8) bytes, and read back through BitUnpacker.
TEST(BitPacker, WritesTheLayoutBitUnpackerReads) {
  std::mt19937_64 rng(11);
  std::vector<uint32_t> widths;
  // Widths 0..56 and 64 are the ones BitUnpacker accepts.
  for (uint32_t w = 0; w <= 56; ++w) widths.push_back(w);
  widths.push_back(64);
  for (uint32_t width : widths) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{70}}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " n " << n);
      std::vector<uint64_t> values(n);
      for (auto& v : values) v = model::random_below_pow2(rng, width);
      std::vector<uint8_t> bytes;
      BitPacker packer;
      for (uint64_t v : values) packer.write(v, static_cast<uint8_t>(width), bytes);
      packer.close(bytes);
      // n values of w bits take n·w bits, and close rounds them up to whole bytes, e.g. 9 values
      // at 7 bits are 63 bits, so 8 bytes.
      ASSERT_EQ(bytes.size(), (n * width + 7) / 8);
      const BitUnpacker unpacker(width);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(model::model_get(bytes, i, width), values[i]) << i;
        ASSERT_EQ(unpacker.get(static_cast<uint32_t>(i), bytes), values[i]) << i;
      }
    }
  }
}

// flush pads to a byte boundary: the next value starts on a fresh byte.
TEST(BitPacker, FlushStartsTheNextValueOnAByte) {
  std::vector<uint8_t> bytes;
  BitPacker packer;
  packer.write(0b101, 3, bytes);
  packer.flush(bytes);
  packer.write(0xAB, 8, bytes);
  packer.write(0x1, 1, bytes);
  packer.close(bytes);
  // 0b101 in 3 bits is 0x05, and flush zero-fills the other 5 bits of that byte. 0xAB then fills a
  // whole byte, and the final 1-bit value becomes 0x01 after close.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x05, 0xAB, 0x01}));
}

TEST(BitPacker, ValueWiderThanWidthPanics) {
  std::vector<uint8_t> bytes;
  BitPacker packer;
  EXPECT_EQ(model::panic_text([&] { packer.write(8, 3, bytes); }),
            "assertion failed: num_bits == 64 || value >> num_bits == 0");
  // Width 0 admits only the value 0, so writing 1 fails, just as 8 fails at width 3 because it
  // needs 4 bits.
  EXPECT_EQ(model::panic_text([&] { packer.write(1, 0, bytes); }),
            "assertion failed: num_bits == 64 || value >> num_bits == 0");
}

}  // namespace
}  // namespace quorlin
