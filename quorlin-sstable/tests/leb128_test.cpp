/*
 * Checks that write_leb128 emits the standard unsigned LEB128 bytes for values from 0 to
 * UINT64_MAX, that read_leb128 decodes them back, and that truncated or overlong input is refused.
 */
#include "quorlin/sstable/leb128.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(Leb128, EncodesAndDecodes) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {200, {0xC8, 0x01}},
      {624485, {0xE5, 0x8E, 0x26}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    write_leb128(c.value, out);
    EXPECT_EQ(out, c.bytes) << c.value;
    // The trailing 0xAA must survive the read: the reader stops after the byte whose high bit is
    // clear, leaving exactly one byte in the cursor.
    out.push_back(0xAA);
    std::span<const uint8_t> cursor = out;
    EXPECT_EQ(read_leb128(cursor), c.value);
    EXPECT_EQ(cursor.size(), 1u);
  }
}

TEST(Leb128, RefusesTruncatedAndOverlongInput) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x80},
      {0xFF, 0xFF},
      // 65 bits.
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
      // Eleven bytes.
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
  };
  for (const auto& bytes : bad) {
    std::span<const uint8_t> cursor = bytes;
    EXPECT_EQ(read_leb128(cursor), std::nullopt);
    // A refused read leaves the cursor where it started.
    EXPECT_EQ(cursor.size(), bytes.size());
  }
}

}  // namespace
}  // namespace quorlin
