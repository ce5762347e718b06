/*
 * Checks the little-endian helpers both ways: appending to a vector, storing at offsets into a
 * preallocated buffer, loading from unaligned offsets, and reading through a span cursor that
 * advances only on success.
 */
#include "quorlin/common/binary.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Binary, AppendsLittleEndianAndLoadsBack) {
  Bytes out;
  append_u16_le(out, 0x0102);
  append_u32_le(out, 0x03040506);
  append_u64_le(out, 0x0708090A0B0C0D0Eull);
  // Lowest byte first with no padding: 0x0102 becomes 02 01, and the three values take 2 + 4 + 8 =
  // 14 bytes.
  EXPECT_EQ(out, (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08, 0x07}));
  // Unaligned addresses on purpose.
  EXPECT_EQ(load_u16_le(out.data()), 0x0102u);
  EXPECT_EQ(load_u32_le(out.data() + 2), 0x03040506u);
  EXPECT_EQ(load_u64_le(out.data() + 6), 0x0708090A0B0C0D0Eull);

  Bytes stored(14);
  store_u16_le(stored.data(), 0x0102);
  store_u32_le(stored.data() + 2, 0x03040506);
  store_u64_le(stored.data() + 6, 0x0708090A0B0C0D0Eull);
  EXPECT_EQ(stored, out);
}

TEST(Binary, CursorReadsConsumeAndStopAtTheEnd) {
  const Bytes bytes{0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x07};
  std::span<const uint8_t> cursor(bytes);
  EXPECT_EQ(read_u32_le(cursor), 1u);
  EXPECT_EQ(read_u16_le(cursor), 0xFFFFu);
  EXPECT_EQ(cursor.size(), 1u);
  // Only 0x07 is left, which is too short for two bytes, so the read yields std::nullopt.
  EXPECT_EQ(read_u16_le(cursor), std::nullopt);
  EXPECT_EQ(read_u64_le(cursor), std::nullopt);
  EXPECT_EQ(cursor.size(), 1u) << "a failed read leaves the cursor";
}

}  // namespace
}  // namespace quorlin
