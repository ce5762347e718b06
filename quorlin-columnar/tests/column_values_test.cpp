/*
 * Tests the u64 mapping of value types and the column values readers for the bitpacked, linear and
 * blockwise linear codecs. Values are encoded with encode_with and opened as a chosen type with
 * open_values. The checks cover point and batch reads, ranges, iterators, min and max, row id
 * searches by value range, and payloads of width zero. They also read one stored column as several
 * types and check that readers own their bytes.
 */
#include "quorlin/columnar/column_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "codec_test_support.h"
#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/column_values_readers.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::encode_with;
using testing::make_values;
using testing::open_values;
using testing::panic_text;
using testing::Pattern;

// Bit 63: int64 zero maps here, so signed values are shifted by it.
constexpr uint64_t kTop = uint64_t{1} << 63;
constexpr CodecType kAllCodecs[] = {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear};

// The linear codec needs 512 values; the others take any count.
bool applies(CodecType codec, size_t n) { return codec != CodecType::Linear || n >= 512; }

// The name is looked up by the codec's integer value.
std::string codec_name(CodecType codec) {
  constexpr const char* kNames[] = {"Bitpacked", "Linear", "BlockwiseLinear"};
  return kNames[static_cast<int>(codec)];
}

TEST(U64Mapping, FixedPointsOfEveryValueType) {
  // The int64 mapping adds kTop: min maps to 0, -1 to kTop - 1, 0 to kTop and max to UINT64_MAX.
  EXPECT_EQ(from_u64<int64_t>(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(from_u64<int64_t>(kTop), 0);
  EXPECT_EQ(from_u64<int64_t>(kTop - 1), -1);
  EXPECT_EQ(from_u64<int64_t>(UINT64_MAX), std::numeric_limits<int64_t>::max());
  // DateTime uses the same mapping on its nanosecond timestamp.
  EXPECT_EQ(from_u64<DateTime>(kTop + 5), DateTime::from_timestamp_nanos(5));
  EXPECT_EQ(to_u64(DateTime::from_timestamp_nanos(-1)), kTop - 1);

  // Positive doubles flip the sign bit and negative ones flip every bit. So 0.0 maps to kTop and
  // -0.0 maps to kTop - 1, just below it.
  EXPECT_EQ(std::bit_cast<uint64_t>(from_u64<double>(kTop)), std::bit_cast<uint64_t>(0.0));
  EXPECT_EQ(std::bit_cast<uint64_t>(from_u64<double>(kTop - 1)), std::bit_cast<uint64_t>(-0.0));
  EXPECT_EQ(to_u64(1.5), std::bit_cast<uint64_t>(1.5) ^ kTop);
  EXPECT_EQ(to_u64(-1.5), ~std::bit_cast<uint64_t>(-1.5));

  // Any nonzero number reads as true, and true writes as 1.
  EXPECT_FALSE(from_u64<bool>(0));
  EXPECT_TRUE(from_u64<bool>(1));
  EXPECT_TRUE(from_u64<bool>(kTop));
  EXPECT_EQ(to_u64(true), 1u);

  // The uint32 view keeps only the low 32 bits: the 7 in the high half is dropped and 9 is read.
  EXPECT_EQ(from_u64<uint32_t>((uint64_t{7} << 32) | 9), 9u);
  EXPECT_EQ(to_u64(uint32_t{0xFFFF'FFFF}), 0xFFFF'FFFFu);
}

// Increasing values map to increasing numbers, and back to themselves.
template <typename T>
void expect_order_preserved(const std::vector<T>& increasing) {
  for (size_t i = 0; i < increasing.size(); ++i) {
    // Bit patterns are compared so that NaN and the sign of zero must come back exactly.
    EXPECT_EQ(std::bit_cast<uint64_t>(from_u64<T>(to_u64(increasing[i]))) , std::bit_cast<uint64_t>(increasing[i])) << i;
    if (i > 0) {
      EXPECT_LT(to_u64(increasing[i - 1]), to_u64(increasing[i])) << i;
    }
  }
}

TEST(U64Mapping, PreservesOrderAndRoundTrips) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double negative_nan = -std::numeric_limits<double>::quiet_NaN();
  expect_order_preserved<int64_t>({std::numeric_limits<int64_t>::min(), -1000, -1, 0, 1, 1000,
                                   std::numeric_limits<int64_t>::max()});
  expect_order_preserved<uint64_t>({0, 1, kTop, UINT64_MAX});
  // A NaN with its sign forced negative must sort below -infinity, and a positive NaN above
  // +infinity.
  expect_order_preserved<double>({std::copysign(negative_nan, -1.0), -kInf, -1e300, -1.0, -1e-300, -0.0, 0.0,
                                  1e-300, 1.0, 1e300, kInf, std::numeric_limits<double>::quiet_NaN()});
}

// get_val, get_vals (every grouping), get_vals_opt, get_range, iter and the
// statistics against the values written, for every codec and value pattern,
// at lengths around the block of 512.
TEST(ColumnValuesReaders, EveryOperationMatchesTheWrittenValues) {
  for (const CodecType codec : kAllCodecs) {
    for (const Pattern pattern : testing::kAllPatterns) {
      // 512 is the linear codec's minimum length, so 511 is skipped for Linear.
      for (const size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{511}, size_t{512}, size_t{513}, size_t{1025}}) {
        if (!applies(codec, n)) continue;
        SCOPED_TRACE(codec_name(codec) + " " + testing::pattern_name(pattern) + " n=" + std::to_string(n));
        const auto expected = make_values(pattern, n);
        const auto values = open_values<uint64_t>(encode_with(codec, expected));
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->num_vals(), n);
        for (uint32_t row = 0; row < n; ++row) ASSERT_EQ(values->get_val(row), expected[row]) << row;
        // Min and max are checked only when there is at least one value.
        if (n > 0) {
          EXPECT_EQ(values->min_value(), *std::min_element(expected.begin(), expected.end()));
          EXPECT_EQ(values->max_value(), *std::max_element(expected.begin(), expected.end()));
        }

        std::vector<uint64_t> range(n);
        values->get_range(0, range);
        EXPECT_EQ(range, expected);

        for (const size_t count : {0, 1, 3, 4, 5, 8}) {
          std::vector<uint32_t> indexes;
          // Stepping by 389 modulo n gives scattered indexes, repeated ones when n is small, and
          // none when n is 0.
          for (size_t i = 0; i < count && n > 0; ++i) indexes.push_back(static_cast<uint32_t>((i * 389) % n));
          std::vector<uint64_t> out(indexes.size());
          std::vector<std::optional<uint64_t>> out_opt(indexes.size());
          values->get_vals(indexes, out);
          values->get_vals_opt(indexes, out_opt);
          for (size_t i = 0; i < indexes.size(); ++i) {
            EXPECT_EQ(out[i], expected[indexes[i]]);
            EXPECT_EQ(out_opt[i], expected[indexes[i]]);
          }
        }

        auto iter = values->iter();
        // size_hint counts the values still to come and drops by one with each next().
        EXPECT_EQ(iter->size_hint(), n);
        for (size_t k = 0; k < n; ++k) {
          ASSERT_EQ(iter->next(), expected[k]);
          ASSERT_EQ(iter->size_hint(), n - k - 1);
        }
        // Past the end, next() yields nothing and the hint stays at 0.
        EXPECT_EQ(iter->next(), std::nullopt);
        EXPECT_EQ(iter->size_hint(), 0u);
      }
    }
  }
}

TEST(ColumnValuesReaders, IteratorSkipsAndStopsAtTheEnd) {
  const auto expected = make_values(Pattern::Random, 600);
  const auto values = open_values<uint64_t>(encode_with(CodecType::BlockwiseLinear, expected));
  auto iter = values->iter();
  // nth(511) takes 512 values, which leaves 600 - 512 = 88.
  EXPECT_EQ(iter->nth(511), expected[511]);
  EXPECT_EQ(iter->size_hint(), 88u);
  // Skipping 80 puts the next value at index 512 + 80 = 592.
  EXPECT_EQ(iter->advance_by(80), 80u);
  EXPECT_EQ(iter->next(), expected[592]);
  // Only 7 values remain after 592, so advance_by reports 7 rather than 100.
  EXPECT_EQ(iter->advance_by(100), 7u);
  EXPECT_EQ(iter->nth(0), std::nullopt);
}

TEST(ColumnValuesReaders, MismatchedBatchLengthsPanicBeforeWriting) {
  const auto values = open_values<uint64_t>(encode_with(CodecType::Bitpacked, std::vector<uint64_t>{1, 2, 3}));
  const std::vector<uint32_t> indexes = {0, 1, 2};
  // Output lengths of 2 and 4 against 3 indexes both mismatch. The fill value 99 shows whether
  // anything was written.
  std::vector<uint64_t> out(2, 99);
  std::vector<std::optional<uint64_t>> out_opt(4, 99);
  const std::string text = "assertion failed: indexes.len() == output.len()";
  EXPECT_EQ(panic_text([&] { values->get_vals(indexes, out); }), text);
  EXPECT_EQ(panic_text([&] { values->get_vals_opt(indexes, out_opt); }), text);
  EXPECT_EQ(out, (std::vector<uint64_t>(2, 99)));
  EXPECT_EQ(out_opt, (std::vector<std::optional<uint64_t>>(4, 99)));
}

TEST(ColumnValuesReaders, WidthZeroDecodesTheLineAlone) {
  // Bitpacked: every value the minimum. Linear and blockwise: an exact line.
  const std::vector<uint64_t> constant(700, 1234);
  // An ascending run of 1300 values covers several blocks of 512 and meets the linear minimum.
  const auto line = make_values(Pattern::Ascending, 1300);
  for (const CodecType codec : kAllCodecs) {
    SCOPED_TRACE(codec_name(codec));
    const auto& expected = codec == CodecType::Bitpacked ? constant : line;
    const auto values = open_values<uint64_t>(encode_with(codec, expected));
    for (uint32_t row = 0; row < expected.size(); ++row) ASSERT_EQ(values->get_val(row), expected[row]);
    // downcast_column_values returns null when the reader is of another kind, so exactly one
    // branch runs for each codec.
    if (const auto bitpacked = downcast_column_values<BitpackedColumnValues<uint64_t>>(values)) {
      EXPECT_EQ(bitpacked->payload().bit_unpacker.num_bits(), 0u);
      EXPECT_EQ(bitpacked->payload().data.len(), 0u);
    } else if (const auto linear = downcast_column_values<LinearColumnValues<uint64_t>>(values)) {
      EXPECT_EQ(linear->payload().bit_unpacker.num_bits(), 0u);
    } else {
      const auto blockwise = downcast_column_values<BlockwiseLinearColumnValues<uint64_t>>(values);
      ASSERT_NE(blockwise, nullptr);
      // Every block of the blockwise payload must use zero bits, and no packed data is stored at
      // all.
      for (const auto& block : *blockwise->payload().blocks) EXPECT_EQ(block.bit_unpacker.num_bits(), 0u);
      EXPECT_EQ(blockwise->payload().data.len(), 0u);
    }
  }
}

TEST(ColumnValuesReaders, TypedKindsMapEveryOperation) {
  // The stored numbers include both ends of the range and the values on each side of kTop.
  const std::vector<uint64_t> stored = {0, kTop, UINT64_MAX, kTop - 1, 5};
  for (const CodecType codec : {CodecType::Bitpacked, CodecType::BlockwiseLinear}) {
    SCOPED_TRACE(codec_name(codec));
    const Bytes bytes = encode_with(codec, stored);
    // The same bytes are opened as five types; each reader maps every stored number through
    // from_u64 for its type.
    const auto as_i64 = open_values<int64_t>(bytes);
    const auto as_date = open_values<DateTime>(bytes);
    const auto as_f64 = open_values<double>(bytes);
    const auto as_bool = open_values<bool>(bytes);
    const auto as_row = open_values<uint32_t>(bytes);
    // i64 and DateTime share the same numbers but report different type ids.
    EXPECT_NE(as_i64->type_id(), as_date->type_id());
    for (uint32_t row = 0; row < stored.size(); ++row) {
      EXPECT_EQ(as_i64->get_val(row), from_u64<int64_t>(stored[row]));
      EXPECT_EQ(as_date->get_val(row).into_timestamp_nanos(), as_i64->get_val(row));
      EXPECT_EQ(std::bit_cast<uint64_t>(as_f64->get_val(row)), std::bit_cast<uint64_t>(from_u64<double>(stored[row])));
      EXPECT_EQ(as_bool->get_val(row), stored[row] != 0);
      // The uint32 view truncates: kTop reads as 0 and UINT64_MAX reads as 0xFFFFFFFF.
      EXPECT_EQ(as_row->get_val(row), static_cast<uint32_t>(stored[row]));
    }
    // Min and max are taken over the mapped values: stored 0 is int64 min and UINT64_MAX is int64
    // max.
    EXPECT_EQ(as_i64->min_value(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(as_i64->max_value(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(as_row->max_value(), 0xFFFF'FFFFu);
    std::vector<DateTime> dates(3);
    // get_range(1, dates) fills rows 1 to 3; row 1 stores kTop, which is timestamp 0.
    as_date->get_range(1, dates);
    EXPECT_EQ(dates[0], DateTime::from_timestamp_nanos(0));
    auto date_iter = as_date->iter();
    // Row 0 stores 0, which maps to the smallest timestamp.
    EXPECT_EQ(date_iter->next(), DateTime::from_timestamp_nanos(std::numeric_limits<int64_t>::min()));
  }
  // The concrete kind can be recovered from the shared interface.
  const auto shared = open_values<int64_t>(encode_with(CodecType::Bitpacked, stored));
  EXPECT_NE(downcast_column_values<BitpackedColumnValues<int64_t>>(shared), nullptr);
  EXPECT_EQ(downcast_column_values<LinearColumnValues<int64_t>>(shared), nullptr);
}

template <typename T>
std::vector<uint32_t> rows_in(const ColumnValues<T>& values, T low, T high, uint32_t start, uint32_t end) {
  std::vector<uint32_t> rows;
  values.get_row_ids_for_value_range(low, high, start, end, rows);
  return rows;
}

TEST(ColumnValuesReaders, RangeQueriesOnMappedTypes) {
  const std::vector<uint64_t> floats = {to_u64(0.0), to_u64(-1.0), to_u64(2.0), to_u64(0.0)};
  const std::vector<uint64_t> bools = {1, 0, 1, 1, 0};
  for (const CodecType codec : {CodecType::Bitpacked, CodecType::BlockwiseLinear}) {
    SCOPED_TRACE(codec_name(codec));
    const auto f64 = open_values<double>(encode_with(codec, floats));
    // Only 0.0 is stored, and -0.0 maps to a different number, so a range of just -0.0 finds
    // nothing.
    EXPECT_EQ(rows_in<double>(*f64, -0.0, -0.0, 0, 4), std::vector<uint32_t>{});
    // A low bound above the high bound gives no rows.
    EXPECT_EQ(rows_in<double>(*f64, 0.0, -0.0, 0, 4), std::vector<uint32_t>{});
    // [-0.0, 0.0] takes in the two 0.0 rows, 0 and 3.
    EXPECT_EQ(rows_in<double>(*f64, -0.0, 0.0, 0, 4), (std::vector<uint32_t>{0, 3}));
    // [-5, 1] takes in -1.0 in row 1 and the zeros, but leaves out 2.0 in row 2.
    EXPECT_EQ(rows_in<double>(*f64, -5.0, 1.0, 0, 4), (std::vector<uint32_t>{0, 1, 3}));

    const auto flags = open_values<bool>(encode_with(codec, bools));
    EXPECT_EQ(rows_in<bool>(*flags, true, false, 0, 5), std::vector<uint32_t>{});
    // Rows are limited to [1, 4), so row 4 is left out even though it matches.
    EXPECT_EQ(rows_in<bool>(*flags, false, true, 1, 4), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(rows_in<bool>(*flags, true, true, 0, 5), (std::vector<uint32_t>{0, 2, 3}));

    const auto i64 = open_values<int64_t>(encode_with(codec, std::vector<uint64_t>{to_u64(int64_t{-3}), to_u64(int64_t{4})}));
    // Only row 0 (-3) lies in [-10, 0]; row 1 holds 4.
    EXPECT_EQ(rows_in<int64_t>(*i64, -10, 0, 0, 2), std::vector<uint32_t>{0});
  }
}

TEST(BitpackedColumnValues, RangeBecomesOneRangeOfPackedNumbers) {
  std::vector<uint64_t> stored;
  // Each run of four values repeats 5, 15, 25, 35, so 15 sits at rows 1, 5, 9 and so on.
  for (int i = 0; i < 40; ++i) stored.push_back(5 + 10 * (i % 4));  // 5, 15, 25, 35, ...
  const auto values = open_values<uint64_t>(encode_with(CodecType::Bitpacked, stored));
  std::vector<uint32_t> fifteens;
  for (uint32_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == 15) fifteens.push_back(i);
  }
  EXPECT_EQ(rows_in<uint64_t>(*values, 6, 24, 0, 40), fifteens);
  // The range falls between the stored 25 and 35, so no row matches.
  EXPECT_EQ(rows_in<uint64_t>(*values, 26, 34, 0, 40), std::vector<uint32_t>{});
  // Rows 0 to 2 hold 5, 15 and 25, so only row 0 falls in [0, 5].
  EXPECT_EQ(rows_in<uint64_t>(*values, 0, 5, 0, 3), std::vector<uint32_t>{0});
  // The first 8 rows hold 35 at rows 3 and 7.
  EXPECT_EQ(rows_in<uint64_t>(*values, 35, UINT64_MAX, 0, 8), (std::vector<uint32_t>{3, 7}));
}

TEST(BitpackedColumnValues, RangeOutsideMinAndMaxReadsNoData) {
  // Statistics of 1000 values between 100 and 200 over no packed bytes: any
  // read of the data would stop with "Requested index is out of bounds.".
  BitpackedPayload payload;
  payload.stats = ColumnStats{.gcd = 1, .min_value = 100, .max_value = 200, .num_rows = 1000};
  // The payload has statistics and a 7-bit unpacker but no data bytes.
  payload.bit_unpacker = BitUnpacker(7);
  const BitpackedColumnValues<uint64_t> values(payload);
  // Ranges wholly below min, wholly above max, or with low above high must return before touching
  // the data.
  EXPECT_EQ(rows_in<uint64_t>(values, 0, 99, 0, 1000), std::vector<uint32_t>{});
  EXPECT_EQ(rows_in<uint64_t>(values, 201, UINT64_MAX, 0, 1000), std::vector<uint32_t>{});
  EXPECT_EQ(rows_in<uint64_t>(values, 150, 120, 0, 1000), std::vector<uint32_t>{});
  // A range that overlaps [100, 200] has to read the packed values, so it reaches the empty data
  // and panics.
  EXPECT_EQ(panic_text([&] { (void)rows_in<uint64_t>(values, 0, 150, 0, 1000); }),
            "Requested index is out of bounds.");
}

// Every codec's range query against a scan of the written values, over
// random value and row ranges.
TEST(ColumnValuesReaders, RangeQueriesMatchAScan) {
  // The fixed seed makes every run draw the same bounds and rows.
  std::mt19937_64 rng(5);
  for (const CodecType codec : kAllCodecs) {
    for (const Pattern pattern : testing::kAllPatterns) {
      const auto expected = make_values(pattern, 1100);
      const auto values = open_values<uint64_t>(encode_with(codec, expected));
      for (int round = 0; round < 30; ++round) {
        // The bounds are drawn from stored values and moved by up to 2, so they land on, just
        // below and just above real values.
        uint64_t low = expected[rng() % expected.size()] - rng() % 3;
        uint64_t high = expected[rng() % expected.size()] + rng() % 3;
        // Every fifth round swaps the bounds, which usually leaves low above high and expects no
        // rows.
        if (round % 5 == 0) std::swap(low, high);
        const auto start = static_cast<uint32_t>(rng() % 1100);
        // end lies between start and 1100, and may equal start, which gives an empty row range.
        const auto end = static_cast<uint32_t>(start + rng() % (1101 - start));
        std::vector<uint32_t> scanned;
        for (uint32_t row = start; row < end; ++row) {
          if (low <= expected[row] && expected[row] <= high) scanned.push_back(row);
        }
        ASSERT_EQ(rows_in<uint64_t>(*values, low, high, start, end), scanned)
            << codec_name(codec) << " " << testing::pattern_name(pattern) << " [" << low << ", " << high << "] rows "
            << start << ".." << end;
      }
    }
  }
}

TEST(ColumnValuesReaders, ReadersKeepTheirBytesAlive) {
  const auto expected = make_values(Pattern::NoisyLine, 700);
  std::shared_ptr<const ColumnValues<uint64_t>> values;
  {
    // The linear codec is used with 700 values, above its minimum of 512.
    auto opened = open_u64_based_column_values<uint64_t>(SharedBytes::from_vec(encode_with(CodecType::Linear, expected)));
    ASSERT_TRUE(opened.has_value());
    // The reader is copied out of a block where the result holding the bytes goes out of scope.
    // Reading afterwards shows the reader keeps its own hold on the bytes.
    values = *opened;
  }
  for (uint32_t row = 0; row < expected.size(); ++row) ASSERT_EQ(values->get_val(row), expected[row]);
}

}  // namespace
}  // namespace quorlin
