#include "quorlin/stacker/huge_region.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorlin {
namespace {

// Arena pages are handed out in pairs from one region and read as zero
// bytes without ever being written: both halves must start zeroed, at a
// 2 MiB boundary, and take writes to their last byte.
TEST(HugeRegion, RoundedUpAlignedZeroedAndWritable) {
  for (const size_t asked : {size_t{1}, kHugeRegionUnit, kHugeRegionUnit + 1}) {
    SCOPED_TRACE(asked);
    const HugeRegion region = map_huge_region(asked);
    const size_t bytes = region.get_deleter().bytes;
    EXPECT_EQ(bytes, asked <= kHugeRegionUnit ? kHugeRegionUnit : 2 * kHugeRegionUnit);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region.get()) % kHugeRegionUnit, 0u);
    for (size_t at = 0; at < bytes; at += 4096) ASSERT_EQ(region[at], 0) << at;
    region[bytes - 1] = 0xAB;
    region[0] = 0xCD;
    EXPECT_EQ(region[bytes - 1], 0xAB);
  }
}

}  // namespace
}  // namespace quorlin
