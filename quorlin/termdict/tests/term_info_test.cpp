/*
 * Tests TermInfo's 28-byte little-endian form, doc_freq as u32 then postings and positions each as
 * a u64 start and u32 length, its round trips at the fields' limits, and panics for ranges that
 * cannot be encoded.
 */
#include "quorlin/termdict/term_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

TEST(TermInfo, SerializedLayoutIsLittleEndianStartAndLength) {
  // Postings run for 0xAABBCCDD bytes and positions from 5 to 9, so the lengths stored are
  // 0xAABBCCDD and 4.
  const TermInfo info{0x01020304, {0x1122334455667788, 0x1122334455667788 + 0xAABBCCDD}, {5, 9}};
  std::array<uint8_t, TermInfo::kNumBytes> bytes{};
  info.serialize_into(bytes);
  const std::array<uint8_t, TermInfo::kNumBytes> expected = {
      0x04, 0x03, 0x02, 0x01,                          // doc_freq
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // postings start
      0xDD, 0xCC, 0xBB, 0xAA,                          // postings length
      0x05, 0,    0,    0,    0,    0,    0,    0,     // positions start
      0x04, 0,    0,    0,                             // positions length
  };
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(TermInfo::deserialize(bytes), info);
}

TEST(TermInfo, RoundTripsAtTheEdgesOfItsFields) {
  constexpr uint64_t kMaxLen = std::numeric_limits<uint32_t>::max();
  // kHigh is chosen so that kHigh + kMaxLen is exactly the largest u64.
  constexpr uint64_t kHigh = std::numeric_limits<uint64_t>::max() - kMaxLen;
  const TermInfo cases[] = {
      {},
      {std::numeric_limits<uint32_t>::max(), {0, kMaxLen}, {0, kMaxLen}},
      {1, {kHigh, kHigh + kMaxLen}, {kHigh, kHigh}},
  };
  for (const TermInfo& info : cases) {
    std::array<uint8_t, TermInfo::kNumBytes> bytes{};
    info.serialize_into(bytes);
    EXPECT_EQ(TermInfo::deserialize(bytes), info);
  }
}

TEST(TermInfo, RangesThatCannotBeSerializedPanic) {
  // A length of 2^32 exceeds the u32 field; an end of 4 before a start of 5 has no length.
  const TermInfo cases[] = {
      {1, {0, uint64_t{1} << 32}, {0, 0}},
      {1, {0, 0}, {10, (uint64_t{1} << 32) + 10}},
      {1, {5, 4}, {0, 0}},
  };
  for (const TermInfo& info : cases) {
    std::array<uint8_t, TermInfo::kNumBytes> bytes{};
    EXPECT_THROW(info.serialize_into(bytes), Panic);
  }
}

}  // namespace
}  // namespace quorlin
