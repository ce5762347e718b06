/*
 * Tests the variable-length integer codec against a table of known encodings, then through random
 * round trips and malformed input. A value is split into 7-bit groups, lowest first, and only the
 * last byte has its high bit set as the terminator: 300 is 0x2C (its low seven bits) followed by
 * 0x82 (2 plus the terminator). On truncated input the 64-bit reader returns an InvalidData error
 * and leaves the cursor where it was, while the 32-bit reader panics.
 */
#include "quorlin/common/vint.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

using Bytes = std::vector<uint8_t>;

struct VIntCase {
  uint64_t value;
  Bytes bytes;
};

// 1 << 63 takes ten groups: nine zero groups, then 0x01 plus the terminator in the tenth. For the
// maximum, the tenth group holds only one bit, so it is also 0x81.
const VIntCase kTable[] = {
    {0, {0x80}},
    {1, {0x81}},
    {127, {0xFF}},
    {128, {0x00, 0x81}},
    {300, {0x2C, 0x82}},
    {16383, {0x7F, 0xFF}},
    {16384, {0x00, 0x00, 0x81}},
    {4294967295u, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
    {uint64_t{1} << 63, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}},
    {std::numeric_limits<uint64_t>::max(), {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
};

TEST(VInt, EncodesTheTable) {
  for (const auto& c : kTable) {
    Bytes out{0xAA};  // appends, keeping what was there
    write_vint(c.value, out);
    Bytes expected{0xAA};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected) << c.value;

    std::array<uint8_t, kMaxVIntLen> buffer{};
    const size_t n = serialize_vint_into(c.value, buffer);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), c.bytes) << c.value;
    EXPECT_EQ(vint_len(c.value), c.bytes.size()) << c.value;
  }
}

TEST(VInt, DecodesTheTableAndConsumesExactly) {
  for (const auto& c : kTable) {
    Bytes data = c.bytes;
    data.push_back(0x42);  // the next value's byte stays unread
    std::span<const uint8_t> cursor(data);
    auto value = read_vint(cursor);
    ASSERT_TRUE(value.has_value()) << c.value;
    EXPECT_EQ(*value, c.value);
    // Exactly one byte left means the reader stopped at the terminator byte.
    ASSERT_EQ(cursor.size(), 1u) << c.value;
    EXPECT_EQ(cursor[0], 0x42);
  }
}

TEST(VInt, U32FormMatchesTheTable) {
  for (const auto& c : kTable) {
    // Only values that fit in 32 bits, up to 4294967295, go through the 32-bit functions.
    if (c.value > std::numeric_limits<uint32_t>::max()) continue;
    const auto value = static_cast<uint32_t>(c.value);
    std::array<uint8_t, kMaxVIntU32Len> buffer{};
    const size_t n = serialize_vint_u32(value, buffer);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), c.bytes) << c.value;
    Bytes out;
    write_vint_u32(value, out);
    EXPECT_EQ(out, c.bytes);

    std::span<const uint8_t> cursor(c.bytes);
    EXPECT_EQ(read_vint_u32(cursor), value);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(VInt, RoundTripsAtEveryWidth) {
  std::mt19937_64 rng(7);
  Bytes stream;
  std::vector<uint64_t> values;
  for (int bits = 0; bits <= 64; ++bits) {
    for (int i = 0; i < 8; ++i) {
      // Setting bit bits-1 makes every value exactly `bits` wide, so each encoded length from one
      // to ten bytes is covered; width 0 gives the value 0.
      const uint64_t v = bits == 0 ? 0 : (rng() >> (64 - bits)) | (uint64_t{1} << (bits - 1));
      values.push_back(v);
      write_vint(v, stream);
    }
  }
  std::span<const uint8_t> cursor(stream);
  for (uint64_t v : values) {
    auto got = read_vint(cursor);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, v);
  }
  EXPECT_TRUE(cursor.empty());
}

TEST(VInt, TruncatedInputIsInvalidData) {
  // No case has a terminating byte: empty input, one group, three groups, and twelve zero groups,
  // which run past the ten groups a 64-bit value needs.
  const Bytes cases[] = {{}, {0x2C}, {0x7F, 0x7F, 0x7F}, Bytes(12, 0x00)};
  for (const auto& bytes : cases) {
    std::span<const uint8_t> cursor(bytes);
    auto result = read_vint(cursor);
    ASSERT_FALSE(result.has_value()) << bytes.size();
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(result.error().message(), "Reach end of buffer while reading VInt");
    EXPECT_EQ(cursor.size(), bytes.size()) << "the cursor must not move on failure";
  }
}

TEST(VInt, OverlongEncodingIsDefinedAndConsumedToItsEnd) {
  // 11 groups: the last one lies beyond bit 63 and is dropped.
  Bytes bytes(10, 0x00);
  // Only the first group is nonzero, so the value is 5; byte eleven ends the encoding and is
  // consumed.
  bytes[0] = 0x05;
  bytes.push_back(0xFF);
  std::span<const uint8_t> cursor(bytes);
  auto result = read_vint(cursor);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 5u);
  EXPECT_TRUE(cursor.empty());
}

TEST(VInt, U32KeepsLowFourBitsOfFifthByte) {
  const Bytes bytes{0x7F, 0x7F, 0x7F, 0x7F, 0xFF};  // group 5 is 0x7F: only 0xF counts
  std::span<const uint8_t> cursor(bytes);
  EXPECT_EQ(read_vint_u32(cursor), 0xFFFFFFFFu);
  EXPECT_TRUE(cursor.empty());
}

TEST(VInt, U32WithoutTerminatorPanics) {
  // In the last case the terminator only comes at byte six, past the five bytes a 32-bit value
  // reads.
  const Bytes cases[] = {{}, {0x01}, {0x01, 0x02, 0x03, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x81}};
  for (const auto& bytes : cases) {
    std::span<const uint8_t> cursor(bytes);
    try {
      (void)read_vint_u32(cursor);
      ADD_FAILURE() << "no panic for " << bytes.size() << " bytes";
    } catch (const Panic& p) {
      EXPECT_EQ(p.message(), "Corrupted data. Invalid VInt 32");
    }
  }
}

}  // namespace
}  // namespace quorlin
