#include "quorlin/bitpacker/bit_unpacker.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pack_model.h"
#include "quorlin/bitpacker/bit_packer.h"

namespace quorlin {
namespace {

using model::panic_text;

constexpr const char* kBadWidth = "assertion failed: num_bits <= 7 * 8 || num_bits == 64";
constexpr const char* kOutOfBounds = "Requested index is out of bounds.";

// n random values of width w, packed with no trailing padding.
std::vector<uint8_t> packed(std::mt19937_64& rng, uint32_t width, size_t n, std::vector<uint64_t>* values) {
  std::vector<uint8_t> bytes;
  BitPacker packer;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t v = model::random_below_pow2(rng, width);
    if (values != nullptr) values->push_back(v);
    packer.write(v, static_cast<uint8_t>(width), bytes);
  }
  packer.close(bytes);
  return bytes;
}

TEST(BitUnpacker, ReadableWidths) {
  for (uint32_t w = 0; w <= 70; ++w) {
    const bool readable = w <= 56 || w == 64;
    EXPECT_EQ(panic_text([&] { BitUnpacker{w}; }), readable ? "<no panic>" : kBadWidth) << w;
  }
}

// Widths 7 (through the slow path), 0 (no data) and 64 (whole words).
TEST(BitUnpacker, EdgeWidths) {
  const std::vector<uint8_t> seven = {0x01, 0xC1, 0x00};
  const BitUnpacker w7(7);
  EXPECT_EQ(w7.mask(), 0x7Fu);
  EXPECT_EQ(w7.get(0, seven), 1u);
  EXPECT_EQ(w7.get(1, seven), 2u);
  EXPECT_EQ(w7.get(2, seven), 3u);

  const BitUnpacker w0(0);
  EXPECT_EQ(w0.mask(), 0u);
  EXPECT_EQ(w0.get(0, {}), 0u);
  EXPECT_EQ(w0.get(123456, {}), 0u);
  std::vector<uint32_t> zeros(50, 9);
  w0.get_batch(1000, {}, zeros);
  EXPECT_EQ(zeros, std::vector<uint32_t>(50, 0));

  std::vector<uint8_t> words(16);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint8_t>(0x10 + i);
  const BitUnpacker w64(64);
  EXPECT_EQ(w64.mask(), UINT64_MAX);
  EXPECT_EQ(w64.get(0, words), 0x1716151413121110u);
  EXPECT_EQ(w64.get(1, words), 0x1F1E1D1C1B1A1918u);
}

// Random bytes: every value at every width equals the bit model, both on the
// 8-byte window and near the end of the data.
TEST(BitUnpacker, GetMatchesModel) {
  std::mt19937_64 rng(5);
  std::vector<uint8_t> bytes(61);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (uint32_t w = 1; w <= 64; ++w) {
    if (w > 56 && w != 64) continue;
    const BitUnpacker unpacker(w);
    for (uint64_t i = 0; (i + 1) * w <= bytes.size() * 8; ++i) {
      ASSERT_EQ(unpacker.get(static_cast<uint32_t>(i), bytes), model::model_get(bytes, i, w)) << w << " " << i;
    }
  }
}

TEST(BitUnpacker, GetPastTheEndPanics) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(panic_text([&] { BitUnpacker(8).get(4, bytes); }), "assertion failed: byte <= data.size()");
}

// get_batch equals get one by one for every width up to 32, across starts that
// put the ramps at every phase and lengths around the 32-value steps; the data
// ends at the last value's byte, so the last reads take the slow path.
TEST(BitUnpacker, GetBatchMatchesGet) {
  std::mt19937_64 rng(9);
  const uint32_t starts[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 100};
  const size_t lengths[] = {0, 1, 7, 8, 31, 32, 39, 40, 41, 64, 72, 73, 200};
  for (uint32_t w = 0; w <= 32; ++w) {
    for (uint32_t start : starts) {
      for (size_t n : lengths) {
        SCOPED_TRACE(::testing::Message() << "width " << w << " start " << start << " n " << n);
        std::vector<uint64_t> values;
        const std::vector<uint8_t> bytes = packed(rng, w, start + n, &values);
        std::vector<uint32_t> out(n, 0xDEADBEEF);
        BitUnpacker(w).get_batch(start, bytes, out);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], values[start + i]) << i;
      }
    }
  }
}

TEST(BitUnpacker, GetBatchOutOfBoundsPanics) {
  const std::vector<uint8_t> bytes(16);
  std::vector<uint32_t> out(20);
  // 8 values of width 17 end at bit 136, byte 17 > 16.
  EXPECT_EQ(panic_text([&] { BitUnpacker(17).get_batch(0, bytes, std::span(out).first(8)); }), kOutOfBounds);
  EXPECT_EQ(panic_text([&] { BitUnpacker(17).get_batch(0, bytes, std::span(out).first(7)); }), "<no panic>");
  // The end index wraps past 2^32 in 32 bits (to 10, bit 10, within 16 bytes):
  // still refused.
  EXPECT_EQ(panic_text([&] { BitUnpacker(1).get_batch(UINT32_MAX - 9, bytes, out); }), kOutOfBounds);
  EXPECT_EQ(panic_text([&] { BitUnpacker(33).get_batch(0, bytes, std::span(out).first(1)); }),
            "assertion failed: num_bits_ <= 32");
}

}  // namespace
}  // namespace quorlin
