/*
 * Checks each filter implementation against a slow model: the scalar path, the AVX2 path (only
 * where the CPU reports it) and the dispatching in-place call each turn a vector of u32 values
 * into the ascending ids offset + i of the values inside an inclusive range, and return how many
 * ids they kept. The last test checks BitUnpacker::filter_row_ids_in_range against a direct scan
 * of the values written by a BitPacker.
 */
#include "quorlin/bitpacker/filter_vec.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "filter_vec_impl.h"
#include "pack_model.h"
#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/bitpacker/bit_unpacker.h"

namespace quorlin {
namespace {

// Reference filter: keeps index i when low <= v[i] <= high and emits offset + i in ascending
// order. For low 1, high 2, offset 1000 and v {0, 2, 5, 1}, the result is {1002, 1004}. When low >
// high, nothing passes.
std::vector<uint32_t> model_filter(uint32_t low, uint32_t high, uint32_t offset, const std::vector<uint32_t>& v) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (low <= v[i] && v[i] <= high) out.push_back(offset + static_cast<uint32_t>(i));
  }
  return out;
}

// Both implementations against the model: sizes around the 8-lane step,
// ranges at the signed boundary 2^31 (where AVX2's signed compare would go
// wrong unbiased) and at both ends of u32.
TEST(FilterVec, BothPathsMatchModel) {
  std::mt19937_64 rng(13);
  // About a third of the inputs are drawn from these edge values. The rest fall below 400, so the
  // {100, 200} range also gets hits.
  const uint32_t specials[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, UINT32_MAX - 1, UINT32_MAX};
  const struct {
    uint32_t low, high;
  } ranges[] = {{0, UINT32_MAX}, {0, 0}, {UINT32_MAX, UINT32_MAX}, {0x7FFFFFFF, 0x80000000},
                {5, 0x80000001}, {0x80000000, UINT32_MAX - 1}, {100, 200}};
  // The sizes 63 and 300 leave tails of 7 and 4 values after the full 8-value steps.
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{63}, size_t{300}}) {
    std::vector<uint32_t> values(n);
    for (auto& v : values) v = rng() % 3 == 0 ? specials[rng() % std::size(specials)] : static_cast<uint32_t>(rng() % 400);
    for (const auto& r : ranges) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " range " << r.low << ".." << r.high);
      const auto expected = model_filter(r.low, r.high, 1000, values);
      std::vector<uint32_t> scalar = values;
      // The filters overwrite the front of the vector and return the kept count. Resizing to that
      // count leaves just the ids to compare.
      scalar.resize(detail::filter_vec_scalar(r.low, r.high, 1000, scalar));
      EXPECT_EQ(scalar, expected);
      // On CPUs without AVX2, only the scalar path and the dispatched call are checked.
      if (detail::has_avx2()) {
        std::vector<uint32_t> avx2 = values;
        avx2.resize(detail::filter_vec_avx2(r.low, r.high, 1000, avx2));
        EXPECT_EQ(avx2, expected);
      }
      std::vector<uint32_t> chosen = values;
      filter_vec_in_place(r.low, r.high, 1000, chosen);
      EXPECT_EQ(chosen, expected);
    }
  }
}

TEST(FilterVec, EmptyValueRangeKeepsNothing) {
  std::vector<uint32_t> values = {1, 2, 3};
  // low 3 above high 2 makes an empty range, so every value is dropped.
  filter_vec_in_place(3, 2, 0, values);
  EXPECT_TRUE(values.empty());
}

// filter_row_ids_in_range against a scan of get() over a BitPacker array,
// for widths on both sides of 32 and the edge ranges.
TEST(BitUnpacker, FilterRowIdsInRange) {
  std::mt19937_64 rng(17);
  // Kept as u64 so that kU32Max + 1 and kU32Max + 5 reach 2^32 and above instead of wrapping to 0
  // and 4.
  constexpr uint64_t kU32Max = UINT32_MAX;
  struct Case {
    const char* name;
    uint32_t width;
    uint64_t low, high;
    uint32_t first, last;
  };
  // The row span is half-open, [first, last): "empty rows" (40, 40) and "reversed rows" (41, 40)
  // both expect no ids. Width 0 stores only zeros.
  const Case cases[] = {
      {"width 20 middle", 20, 1000, 600000, 3, 290},
      {"width 20 all", 20, 0, UINT64_MAX, 0, 300},
      {"empty rows", 20, 0, UINT64_MAX, 40, 40},
      {"reversed rows", 20, 0, UINT64_MAX, 41, 40},
      {"low above u32", 20, kU32Max + 1, UINT64_MAX, 0, 300},
      {"width 32 high above u32", 32, 1u << 31, kU32Max + 5, 1, 299},
      {"width 32 low at u32 max", 32, kU32Max, UINT64_MAX, 0, 300},
      {"width 0", 0, 0, 0, 5, 77},
      {"width 40", 40, 1ull << 38, 1ull << 39, 2, 300},
      {"width 64", 64, 0, UINT64_MAX / 2, 0, 300},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<uint64_t> values;
    std::vector<uint8_t> bytes;
    BitPacker packer;
    for (int i = 0; i < 300; ++i) {
      // Every 11th row holds the largest value of the width. The shift-then-double form gives 2^64
      // - 1 at width 64 without a 64-bit shift, and width 0 gets 0.
      values.push_back(i % 11 == 0 ? (tc.width == 0 ? 0 : (uint64_t{1} << (tc.width - 1)) * 2 - 1)
                                   : model::random_below_pow2(rng, tc.width));
      packer.write(values.back(), static_cast<uint8_t>(tc.width), bytes);
    }
    packer.close(bytes);
    std::vector<uint32_t> expected;
    for (uint32_t r = tc.first; r < tc.last; ++r) {
      if (tc.low <= values[r] && values[r] <= tc.high) expected.push_back(r);
    }
    // The output starts non-empty and must equal `expected` exactly, so the call has to replace
    // any earlier contents rather than append to them.
    std::vector<uint32_t> out = {7, 7, 7};
    BitUnpacker(tc.width).filter_row_ids_in_range(tc.low, tc.high, tc.first, tc.last, bytes, out);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace quorlin
