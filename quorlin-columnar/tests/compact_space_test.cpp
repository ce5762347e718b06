// The compact space: which gaps the builder cuts, and the value/code maps.
#include "quorlin/columnar/compact_space.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Keeps only the value bounds of each range; the code starts are checked separately.
std::vector<ValueRange128> covered_of(const CompactSpace& space) {
  std::vector<ValueRange128> out;
  for (const CoveredRange& range : space.ranges()) out.push_back({range.value_start, range.value_end});
  return out;
}

// Renders the ranges as one string so a mismatch prints all of them. kU128Max is written as MAX
// because the cast to 64 bits would cut it down.
std::string text_of(const std::vector<ValueRange128>& ranges) {
  std::string out;
  for (const ValueRange128& r : ranges) {
    // Appended piece by piece: g++ 12 takes "[" + std::string&& for an
    // overlapping copy (-Wrestrict) in Release.
    out += '[';
    out += std::to_string(static_cast<uint64_t>(r.start));
    out += ',';
    out += r.end == kU128Max ? std::string("MAX") : std::to_string(static_cast<uint64_t>(r.end));
    out += ']';
  }
  return out;
}

// Each case gives the values, the row total that prices a cut, and the covered ranges the builder
// must leave.
TEST(CompactSpace, BuilderCutsGapsWorthTheirCost) {
  struct Case {
    const char* name;
    std::vector<U128> values;
    uint32_t total;
    std::vector<ValueRange128> covered;
  };
  const std::vector<Case> cases = {
      {"empty column", {}, 0, {{0, 0}}},
      {"single value", {42}, 1000, {{42, 42}}},
      {"consecutive values", {10, 11, 12}, 3, {{10, 12}}},
      {"two missing values are never a gap", {5, 8}, 1000000, {{5, 8}}},
      {"gap kept at 36 values", {5, 9}, 36, {{5, 9}}},
      {"gap cut at 37 values", {5, 9}, 37, {{5, 5}, {9, 9}}},
      {"zero and max", {0, kU128Max}, 2, {{0, 0}, {kU128Max, kU128Max}}},
      // Equal gaps leave the heap as 1, 3, 5, 2, 4, 6 (by position): the
      // first two cuts take the gaps after 1 and after 13, not after 7.
      {"equal gaps in heap order", {0, 1, 7, 13, 19, 25, 31, 37}, 80, {{0, 1}, {7, 13}, {19, 37}}},
      // Above 32 bits a gap that changes the width is cut at any cost; the
      // small gap changes no width afterwards and stays.
      {"forced cuts above 32 bits",
       {1, 5, U128{1} << 40, (U128{1} << 40) + 1},
       4,
       {{1, 5}, {U128{1} << 40, (U128{1} << 40) + 1}}},
  };
  for (const Case& c : cases) {
    const CompactSpace space = build_compact_space(c.values, c.total);
    EXPECT_EQ(text_of(covered_of(space)), text_of(c.covered)) << c.name;
    // The first range's codes start at 1. Code 0 is never given to a value, and `code_to_value(0)`
    // panics below.
    EXPECT_EQ(space.ranges().front().compact_start, 1u) << c.name;
  }
}

// The ranges [3, 4], [100, 102], [2^90] and [max] cover exactly these seven values. So the codes
// run 1 to 7 in value order and the amplitude is 7.
TEST(CompactSpace, CodesAreDenseAndKeepValueOrder) {
  const std::vector<U128> values = {3, 4, 100, 101, 102, U128{1} << 90, kU128Max};
  const CompactSpace space = build_compact_space(values, 1000);
  ASSERT_EQ(space.ranges().size(), 4u);
  EXPECT_EQ(space.amplitude(), 7u);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto code = space.value_to_code(values[i]);
    ASSERT_TRUE(code.has_value()) << i;
    EXPECT_EQ(*code, i + 1) << i;
    EXPECT_TRUE(space.code_to_value(*code) == values[i]) << i;
  }
}

// Random value sets, dense and sparse: every value is covered, codes rise
// with values, and each code gives its value back.
TEST(CompactSpace, EveryValueRoundTripsInOrder) {
  // The fixed seed makes every round reproducible. A shift near 0 leaves values scattered over 128
  // bits, while a shift near 119 packs them below 2^9, so both sparse and dense sets occur.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::set<U128> distinct;
    const int n = 1 + static_cast<int>(rng() % 40);
    const int shift = static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) distinct.insert((U128{rng()} << 64 | rng()) >> shift);
    const std::vector<U128> values(distinct.begin(), distinct.end());
    // The row total is the distinct count times 1 to 100, which changes how many cuts pay off.
    const auto total = static_cast<uint32_t>(values.size() * (1 + rng() % 100));
    const CompactSpace space = build_compact_space(values, total);
    uint32_t previous = 0;
    for (const U128 value : values) {
      const auto code = space.value_to_code(value);
      ASSERT_TRUE(code.has_value()) << round;
      EXPECT_GT(*code, previous) << round;
      EXPECT_TRUE(space.code_to_value(*code) == value) << round;
      previous = *code;
    }
    // The largest value has the highest code, so the amplitude equals its code.
    EXPECT_EQ(space.amplitude(), space.value_to_code(values.back()).value()) << round;
  }
}

// `finish_compact_space` is given the uncovered gaps, and the covered ranges are what lies between
// them.
TEST(CompactSpace, UncoveredValueNamesTheNextRange) {
  // Ranges [10, 12], [50, 50], [90, 90].
  const CompactSpace space = finish_compact_space({{0, 9}, {13, 49}, {51, 89}, {91, kU128Max}});
  ASSERT_EQ(text_of(covered_of(space)), "[10,12][50,50][90,90]");
  struct Case {
    U128 value;
    size_t next_range;
  };
  // `next_range` is the index of the first covered range above the value. Index 3, one past the
  // last range, means nothing covered lies above it.
  for (const Case& c : std::vector<Case>{{0, 0}, {9, 0}, {13, 1}, {49, 1}, {51, 2}, {91, 3}, {kU128Max, 3}}) {
    const auto code = space.value_to_code(c.value);
    ASSERT_FALSE(code.has_value()) << static_cast<uint64_t>(c.value);
    EXPECT_EQ(code.error().next_range, c.next_range) << static_cast<uint64_t>(c.value);
  }
  // [10, 12] takes codes 1 to 3, so 50 gets 4 and 90 gets 5.
  EXPECT_EQ(space.value_to_code(50).value(), 4u);
  EXPECT_EQ(space.value_to_code(90).value(), 5u);
}

// Gaps [0, 9] and [10, 20] touch, and the panic's message is checked before it is rethrown for
// `EXPECT_THROW`. Overlapping gaps, code 0, and any code in a default-built space also panic.
TEST(CompactSpace, BrokenInvariantsStop) {
  EXPECT_THROW(
      {
        try {
          (void)finish_compact_space({{0, 9}, {10, 20}});
        } catch (const Panic& p) {
          EXPECT_EQ(p.message(), "overlapping or adjacent ranges detected");
          throw;
        }
      },
      Panic);
  EXPECT_THROW((void)finish_compact_space({{5, 20}, {10, 30}}), Panic);
  const CompactSpace space = build_compact_space(std::vector<U128>{7}, 1);
  EXPECT_THROW((void)space.code_to_value(0), Panic);
  EXPECT_THROW((void)CompactSpace().code_to_value(1), Panic);
}

// An IPv4 address maps to ::ffff:a.b.c.d read as one big-endian number: 0xffff sits above the 32
// address bits. `u128_bits` counts significant bits, so 2^64 needs 65.
TEST(CompactSpace, IpAddressNumbersAreBigEndian) {
  const Ipv6Addr addr = Ipv6Addr::from_ipv4(192, 168, 0, 1);
  const U128 number = ip_to_u128(addr);
  EXPECT_TRUE(number == ((U128{0xffff} << 32) | 0xc0a80001u));
  EXPECT_EQ(ip_from_u128(number), addr);
  EXPECT_EQ(u128_bits(0), 0);
  EXPECT_EQ(u128_bits(kU128Max), 128);
  EXPECT_EQ(u128_bits(U128{1} << 64), 65);
}

}  // namespace
}  // namespace quorlin
