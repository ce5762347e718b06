/*
 * Tests the u64 column-value codecs. The tests cover `ColumnStats` serialization and its damage
 * errors, `StatsCollector`'s gcd against a direct model, and `GcdDivider` against hardware
 * division. They also check `Line` fitting and its serialization, exact output and estimates of
 * `serialize_u64_based_column_values`, and its codec choice, source passes and write failures. The
 * remaining tests check payload layout limits, and that truncated or overwritten payloads are
 * either refused or read only within their bytes. The local helpers build inputs and run an
 * estimator the same way for every test.
 */
#include "quorlin/columnar/codec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <sstream>

#include "codec_test_support.h"
#include "failing_sink.h"
#include "quorlin/columnar/codec_estimator.h"
#include "quorlin/columnar/codec_payload.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::encode_with;
using testing::make_values;
using testing::Pattern;

// Parses whitespace-separated hex tokens, each one read in base 16. For example, "0A FF" gives
// {10, 255}.
Bytes hex(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// Returns the values 0 to n - 1.
std::vector<uint64_t> iota(size_t n) {
  std::vector<uint64_t> values(n);
  std::iota(values.begin(), values.end(), 0);
  return values;
}

ColumnStats stats_of(std::span<const uint64_t> values) {
  StatsCollector collector;
  for (const uint64_t value : values) collector.collect(value);
  return collector.finish();
}

// The estimator must see every value and be finalized before `estimate`. Nullopt means the codec
// cannot take these values.
std::optional<uint64_t> estimate_of(CodecType codec, std::span<const uint64_t> values) {
  auto estimator = make_codec_estimator(codec);
  for (const uint64_t value : values) estimator->collect(value);
  estimator->finalize();
  return estimator->estimate(stats_of(values));
}

// Each case checks the exact bytes, that `num_bytes` matches what was written, that the stats read
// back equal the original, and that deserializing consumes exactly the written bytes.
TEST(ColumnStats, SerializedFormAndRoundTrip) {
  const std::vector<uint64_t> sevens(1000, 7);
  const struct {
    const char* name;
    std::vector<uint64_t> values;
    Bytes expected;
  } cases[] = {
      {"tens", {10, 20, 30}, hex("8A 8A 82 83")},
      {"empty", {}, hex("80 81 80 80")},
      {"constant", sevens, hex("87 81 80 68 87")},
      {"extremes", {UINT64_MAX, 0}, hex("80 7F 7F 7F 7F 7F 7F 7F 7F 7F 81 81 82")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnStats stats = stats_of(c.values);
    Bytes bytes;
    stats.serialize(bytes);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(stats.num_bytes(), bytes.size());
    std::span<const uint8_t> cursor = bytes;
    const auto read = ColumnStats::deserialize(cursor);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, stats);
    EXPECT_TRUE(cursor.empty());
  }
}

TEST(ColumnStats, DamagedHeaderIsInvalidData) {
  const Bytes whole = hex("8A 8A 82 83");
  // Every strict prefix, including the empty one, runs out of buffer in a vint and reports that
  // message rather than a partial result.
  for (size_t len = 0; len < whole.size(); ++len) {
    std::span<const uint8_t> cursor(whole.data(), len);
    const auto read = ColumnStats::deserialize(cursor);
    ASSERT_FALSE(read.has_value()) << len;
    EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(read.error().message(), "Reach end of buffer while reading VInt");
  }
  // The same header with one field altered must be refused with the gcd message instead of being
  // accepted.
  const Bytes zero_gcd = hex("8A 80 82 83");
  std::span<const uint8_t> cursor = zero_gcd;
  const auto read = ColumnStats::deserialize(cursor);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(read.error().message(), "GCD of 0 is forbidden");
}

// The model takes the gcd of each value's distance from the first value. Because gcd(0, x) = x,
// empty and constant inputs end at 0, which the stats must report as 1. For example, {5, 15, 25}
// gives distances 0, 10 and 20, so the gcd is 10.
TEST(StatsCollector, GcdOfDifferencesAgainstModel) {
  const std::vector<std::vector<uint64_t>> cases = {
      {},          {5},           {7, 7, 7},         {5, 15, 25},         {100, 40, 10},
      {30, 20, 10}, {6, 6, 10, 14}, {0, UINT64_MAX}, {12, 18, 12, 30, 42}, {1u << 20, 3u << 20, 7u << 20},
  };
  for (const auto& values : cases) {
    uint64_t gcd = 0;
    // The distance is taken in whichever direction avoids unsigned wrap, so {0, UINT64_MAX} gives
    // UINT64_MAX.
    for (const uint64_t v : values) gcd = std::gcd(gcd, v > values[0] ? v - values[0] : values[0] - v);
    const ColumnStats stats = stats_of(values);
    EXPECT_EQ(stats.gcd, gcd == 0 ? 1 : gcd) << ::testing::PrintToString(values);
    EXPECT_EQ(stats.num_rows, values.size());
    if (!values.empty()) {
      EXPECT_EQ(stats.min_value, *std::min_element(values.begin(), values.end()));
      EXPECT_EQ(stats.max_value, *std::max_element(values.begin(), values.end()));
    }
  }
}

TEST(GcdDivider, MatchesHardwareDivision) {
  std::mt19937_64 rng(11);
  // The random divisors are shifted right by random amounts so that their magnitudes vary, and
  // OR-ing in 1 keeps them nonzero.
  std::vector<uint64_t> divisors = {1, 2, 3, 5, 6, 7, 10, 641, 1000, (uint64_t{1} << 32) + 1, 0x7FFF'FFFF'FFFF'FFFF,
                                    (uint64_t{1} << 63) + 1, UINT64_MAX, UINT64_MAX - 1};
  for (int i = 0; i < 200; ++i) divisors.push_back((rng() >> (rng() % 64)) | 1);
  for (const uint64_t d : divisors) {
    const GcdDivider divider(d);
    // `2 * d` and `d + 1` may wrap for large divisors. That is harmless, because both sides divide
    // the same numerator.
    std::vector<uint64_t> numerators = {0, 1, d - 1, d, d + 1, 2 * d, UINT64_MAX, UINT64_MAX - d};
    for (int i = 0; i < 50; ++i) numerators.push_back(rng());
    for (const uint64_t n : numerators) ASSERT_EQ(divider.divide(n), n / d) << n << " / " << d;
  }
}

TEST(Line, TrainKeepsResidualsSmallAndNonNegative) {
  // Residuals are unsigned differences, so a line above any point would show up as a huge residual
  // and fail the bounds below.
  const auto residuals = [](const Line& line, std::span<const uint64_t> ys) {
    std::vector<uint64_t> out;
    for (uint32_t x = 0; x < ys.size(); ++x) out.push_back(ys[x] - line.eval(x));
    return out;
  };
  const Line ascending = Line::train(std::vector<uint64_t>{10, 20, 30});
  EXPECT_EQ(ascending, (Line{10ull << 32, 10}));
  const std::vector<uint64_t> desc = {30, 20, 10};
  // Descending data gets a wrapped slope and starts at the first value. Residuals of 0 or 1 mean
  // the line sits at or just below each point.
  const Line descending = Line::train(desc);
  EXPECT_EQ(descending, (Line{UINT64_MAX - (10ull << 32), 30}));
  EXPECT_EQ(residuals(descending, desc), (std::vector<uint64_t>{0, 1, 1}));
  // A single value trains to the zero line.
  EXPECT_EQ(Line::train(std::vector<uint64_t>{12345}), (Line{0, 0}));
  EXPECT_EQ(Line::train(std::vector<uint64_t>{0, 1ull << 32}).slope, 0u);

  // Lines through wrap-around and steep runs still give residuals within the
  // spread of the noise.
  std::mt19937_64 rng(3);
  for (const uint64_t start : {uint64_t{0}, uint64_t{1} << 63, UINT64_MAX - 1000}) {
    for (const int64_t step : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{977}, int64_t{-4096}, int64_t{1} << 20}) {
      std::vector<uint64_t> ys(300);
      for (size_t x = 0; x < ys.size(); ++x) ys[x] = start + static_cast<uint64_t>(step) * x + rng() % 64;
      // The bound allows the noise range (64) plus the row count (300).
      for (const uint64_t r : residuals(Line::train(ys), ys)) ASSERT_LT(r, 64u + 300u) << start << " " << step;
    }
  }
}

TEST(Line, SerializedRoundTripAndTruncation) {
  // A descending slope is a complement: its VInt takes 10 bytes.
  const Line line{UINT64_MAX - (10ull << 32), 30};
  Bytes bytes;
  line.serialize(bytes);
  EXPECT_EQ(bytes.size(), 11u);
  EXPECT_EQ(bytes.size(), line.num_bytes());
  std::span<const uint8_t> cursor = bytes;
  EXPECT_EQ(Line::deserialize(cursor), line);
  // Every strict prefix of the 11 bytes must fail to deserialize.
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::span<const uint8_t> cut(bytes.data(), len);
    EXPECT_FALSE(Line::deserialize(cut).has_value()) << len;
  }
}

// Worked byte-exact examples, codec byte first.
TEST(SerializeU64BasedColumnValues, WritesExactBytesOfChosenCodec) {
  // Each case compares the whole output, so any change to the codec choice or to the payload
  // format breaks it.
  const std::vector<uint64_t> sevens(1000, 7);
  const struct {
    const char* name;
    std::vector<uint64_t> values;
    std::span<const CodecType> candidates;
    Bytes expected;
  } cases[] = {
      {"tens", {10, 20, 30}, kColumnValuesCodecs, hex("00 8A 8A 82 83 24")},
      {"empty", {}, kColumnValuesCodecs, hex("00 80 81 80 80")},
      {"constant", sevens, kColumnValuesCodecs, hex("00 87 81 80 68 87")},
      {"offsets", iota(600), kStartOffsetsCodecs, hex("01 80 81 57 84 58 84 00 00 00 00 90 80 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VecByteSink sink;
    ASSERT_TRUE(serialize_u64_based_column_values(c.values, c.candidates, sink).has_value());
    EXPECT_EQ(sink.bytes(), c.expected);
  }
}

TEST(SerializeU64BasedColumnValues, EstimatesOfWorkedExamples) {
  const std::vector<uint64_t> tens = {10, 20, 30};
  const std::vector<uint64_t> sevens(1000, 7);
  const std::vector<uint64_t> far_apart = {0, uint64_t{1} << 40};
  std::vector<uint64_t> exact_steps(1024);
  for (size_t i = 0; i < exact_steps.size(); ++i) exact_steps[i] = uint64_t{i} << 20;
  const struct {
    const char* name;
    CodecType codec;
    std::vector<uint64_t> values;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"tens bitpacked", CodecType::Bitpacked, tens, 5},
      {"tens blockwise", CodecType::BlockwiseLinear, tens, 15},
      {"empty bitpacked", CodecType::Bitpacked, {}, 4},
      {"empty blockwise", CodecType::BlockwiseLinear, {}, 8},
      {"empty linear", CodecType::Linear, {}, std::nullopt},
      {"sevens bitpacked", CodecType::Bitpacked, sevens, 5},
      {"offsets bitpacked", CodecType::Bitpacked, iota(600), 756},
      {"offsets linear", CodecType::Linear, iota(600), 13},
      {"511 values linear", CodecType::Linear, iota(511), std::nullopt},
      {"512 values linear", CodecType::Linear, iota(512), 13},
      // 27 bytes less the 2 x 40 / 8 bits that the gcd 2^40 saves.
      {"gcd saving", CodecType::BlockwiseLinear, far_apart, 17},
      // Width 0 everywhere, and 20 bits per row saved: the saving exceeds
      // the few bytes of statistics and metas.
      {"saving above the size", CodecType::BlockwiseLinear, exact_steps, 0},
  };
  // The expected values are sizes without the leading codec byte. `Linear` refuses empty input and
  // 511 values but takes 512.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_of(c.codec, c.values), c.expected);
  }
}

// Only `Bitpacked` and `Linear` are checked here, and for both the written size is the estimate
// plus the one codec byte. Inapplicable cases are skipped.
TEST(SerializeU64BasedColumnValues, ExactEstimatesMatchWrittenSizes) {
  for (const Pattern pattern : testing::kAllPatterns) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{512}, size_t{513}, size_t{1500}}) {
      SCOPED_TRACE(testing::pattern_name(pattern) + " n=" + std::to_string(n));
      const auto values = make_values(pattern, n);
      for (const CodecType codec : {CodecType::Bitpacked, CodecType::Linear}) {
        const auto estimate = estimate_of(codec, values);
        if (!estimate) continue;
        EXPECT_EQ(*estimate + 1, encode_with(codec, values).size());
      }
    }
  }
}

// The model keeps the first candidate on a tie because it needs a strictly smaller estimate. The
// first output byte is the chosen codec's numeric value.
TEST(SerializeU64BasedColumnValues, PicksTheSmallestEstimate) {
  for (const Pattern pattern : testing::kAllPatterns) {
    for (const size_t n : {size_t{0}, size_t{5}, size_t{600}, size_t{2000}}) {
      for (const auto candidates : {std::span<const CodecType>(kColumnValuesCodecs),
                                    std::span<const CodecType>(kStartOffsetsCodecs)}) {
        const auto values = make_values(pattern, n);
        std::optional<uint64_t> best;
        CodecType best_codec = candidates[0];
        for (const CodecType codec : candidates) {
          const auto estimate = estimate_of(codec, values);
          if (estimate && (!best || *estimate < *best)) {
            best = estimate;
            best_codec = codec;
          }
        }
        VecByteSink sink;
        ASSERT_TRUE(serialize_u64_based_column_values(values, candidates, sink).has_value());
        EXPECT_EQ(sink.bytes().front(), static_cast<uint8_t>(best_codec)) << testing::pattern_name(pattern) << n;
      }
    }
  }
}

// Below 512 values `Linear` gives no estimate, so start offsets fall back to `Bitpacked`, whose
// codec byte is 0.
TEST(SerializeU64BasedColumnValues, ShortStartOffsetsAlwaysBitpacked) {
  for (const size_t n : {size_t{1}, size_t{100}, size_t{511}}) {
    EXPECT_EQ(testing::encode_with(CodecType::Bitpacked, iota(n)).front(), 0);
    VecByteSink sink;
    ASSERT_TRUE(serialize_u64_based_column_values(iota(n), kStartOffsetsCodecs, sink).has_value());
    EXPECT_EQ(sink.bytes().front(), 0) << n;
  }
}

// Counts the passes over its values.
class CountingSource final : public U64Source {
 public:
  explicit CountingSource(std::vector<uint64_t> values) : values_(std::move(values)) {}
  // Each new iterator counts as one pass. `passes` is mutable because `new_iter` is const.
  std::unique_ptr<U64Iterator> new_iter() const override {
    ++passes;
    return SpanU64Source(values_).new_iter();
  }
  mutable int passes = 0;

 private:
  std::vector<uint64_t> values_;
};

// The serializer reads the source exactly twice, and its output must equal a direct encoding with
// the codec named in its first byte.
TEST(SerializeU64BasedColumnValues, ReadsASourceTwiceAndFailsCleanly) {
  CountingSource source(make_values(Pattern::NoisyLine, 1500));
  VecByteSink sink;
  ASSERT_TRUE(serialize_u64_based_column_values(source, kColumnValuesCodecs, sink).has_value());
  EXPECT_EQ(source.passes, 2);
  EXPECT_EQ(sink.bytes(), encode_with(static_cast<CodecType>(sink.bytes()[0]), make_values(Pattern::NoisyLine, 1500)));

  // No candidate applies: nothing is written.
  VecByteSink untouched;
  const std::array<CodecType, 1> linear_only{CodecType::Linear};
  // Ten values are too few for `Linear`. The refusal comes with an empty sink, so the codec is
  // chosen before anything is written.
  const auto refused = serialize_u64_based_column_values(iota(10), linear_only, untouched);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(refused.error().message(), "No available applicable codec.");
  EXPECT_TRUE(untouched.bytes().empty());

  // Every write failure is returned, whatever the codec and wherever it hits.
  for (const CodecType codec : {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear}) {
    const auto values = make_values(Pattern::Random, 5000);
    const size_t full = encode_with(codec, values).size();
    // The budgets range from nothing to one byte short of the full encoding, so the failure lands
    // at different points of each codec's output, and every one must come back as `StorageFull`.
    for (const size_t budget : {size_t{0}, size_t{1}, size_t{10}, full / 2, full - 1}) {
      testing::FailingSink failing(budget);
      const std::array<CodecType, 1> only{codec};
      const auto result = serialize_u64_based_column_values(values, only, failing);
      ASSERT_FALSE(result.has_value()) << budget;
      EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
    }
  }
}

// Bit addresses are 32-bit: packed values past 2^32 bits are neither
// estimated (so never written) nor opened.
TEST(CodecPayload, PackedValuesPastTwoToThe32BitsAreRefused) {
  // With an amplitude of `UINT64_MAX` each value takes 64 bits, so 2^26 rows make exactly 2^32
  // bits. One row more goes past the limit, for `Linear` as well.
  ColumnStats stats{.gcd = 1, .min_value = 0, .max_value = UINT64_MAX, .num_rows = 1u << 26};
  EXPECT_TRUE(BitpackedEstimator().estimate(stats).has_value());
  stats.num_rows += 1;
  EXPECT_FALSE(BitpackedEstimator().estimate(stats).has_value());
  LinearEstimator linear;
  for (const uint64_t value : make_values(Pattern::Random, 512)) linear.collect(value);
  linear.finalize();
  EXPECT_FALSE(linear.estimate(stats).has_value());

  // A codec byte and stats alone describe 2^27 rows of at least 41 bits each, more than 2^32 bits.
  // Opening refuses this from the stats, before any data is read.
  Bytes bytes = {0};
  ColumnStats{.gcd = 1, .min_value = 0, .max_value = uint64_t{1} << 40, .num_rows = 1u << 27}.serialize(bytes);
  const auto opened = open_u64_based_column_values<uint64_t>(SharedBytes::from_vec(bytes));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidData);
  EXPECT_NE(opened.error().message().find("addressable"), std::string::npos) << opened.error().message();
}

// Amplitudes up to 2^56 - 1 pack at their own width, while larger ones jump to 64. The data length
// is ceil(3 × width / 8) bytes, and 0 for width 0.
TEST(CodecPayload, WidthBoundaryAt56Bits) {
  const struct {
    uint64_t amplitude;
    uint32_t width;
  } cases[] = {{(uint64_t{1} << 56) - 1, 56}, {uint64_t{1} << 56, 64}, {UINT64_MAX, 64}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    // The third value keeps the gcd at 1.
    const std::vector<uint64_t> values = {0, c.amplitude, std::min<uint64_t>(c.amplitude, 1)};
    const Bytes bytes = encode_with(CodecType::Bitpacked, values);
    // The codec byte is dropped, because the payload opener starts at the stats.
    const auto payload = open_bitpacked_values(SharedBytes::from_vec(Bytes(bytes.begin() + 1, bytes.end())));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->bit_unpacker.num_bits(), c.width);
    EXPECT_EQ(payload->data.len(), (3 * c.width + 7) / 8);
    for (uint32_t i = 0; i < values.size(); ++i) EXPECT_EQ(payload->get(i), values[i]);
  }
}

// The values go in blocks of 512, so 1000 values make blocks of 512 and 488. The second block
// starts 512 × width / 8 = 64 × width bytes in, and the queries cover both edges of the block
// boundary.
TEST(CodecPayload, BlockwiseBlocksStartWhereEarlierWidthsEnd) {
  const auto values = make_values(Pattern::NoisyLine, 1000);
  const Bytes bytes = encode_with(CodecType::BlockwiseLinear, values);
  const auto payload = open_blockwise_linear_values(SharedBytes::from_vec(Bytes(bytes.begin() + 1, bytes.end())));
  ASSERT_TRUE(payload.has_value());
  ASSERT_EQ(payload->blocks->size(), 2u);
  const auto& blocks = *payload->blocks;
  EXPECT_EQ(blocks[0].data_start_offset, 0u);
  EXPECT_EQ(blocks[1].data_start_offset, 64u * blocks[0].bit_unpacker.num_bits());
  EXPECT_EQ(payload->data.len(), blocks[1].data_start_offset + (488 * blocks[1].bit_unpacker.num_bits() + 7) / 8);
  for (const uint32_t i : {0u, 511u, 512u, 1000u - 1}) EXPECT_EQ(payload->get(i), values[i]) << i;
}

// 513 values leave a last block holding one value. Its line is zero, so the stored residual is the
// value itself.
TEST(CodecPayload, LastBlockOfOneValueIsItsOwnResidual) {
  const auto values = make_values(Pattern::Random, 513);
  const Bytes bytes = encode_with(CodecType::BlockwiseLinear, values);
  const auto payload = open_blockwise_linear_values(SharedBytes::from_vec(Bytes(bytes.begin() + 1, bytes.end())));
  ASSERT_TRUE(payload.has_value());
  const BlockwiseLinearBlock& last = payload->blocks->back();
  EXPECT_EQ(last.line, (Line{0, 0}));
  EXPECT_EQ(payload->get(512), values[512]);
}

TEST(OpenU64BasedColumnValues, DamagedPayloadsAreErrors) {
  const Bytes linear = encode_with(CodecType::Linear, iota(600));
  const Bytes blockwise = encode_with(CodecType::BlockwiseLinear, make_values(Pattern::NoisyLine, 600));
  // Byte 13 is the width byte, and 57 is not an allowed width.
  const Bytes with_bad_width = [&] {
    Bytes b = linear;
    b[13] = 57;  // the width byte: after codec byte, 6 stats, 5 slope, 1 intercept
    return b;
  }();
  // The last byte of a valid blockwise payload is overwritten with 0x7F.
  const Bytes huge_metas_len = [&] {
    Bytes b = blockwise;
    b[b.size() - 1] = 0x7F;
    return b;
  }();
  const struct {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;  // empty: any text
  } cases[] = {
      {"no codec byte", {}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"codec byte 3", hex("03 80 81 80 80"), IoErrorKind::InvalidData, "Failed to read codec type"},
      {"stats cut short", hex("00 8A 8A"), IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"gcd 0", hex("02 8A 80 82 83 00 00 00 00"), IoErrorKind::InvalidData, "GCD of 0 is forbidden"},
      {"linear line cut short", Bytes(linear.begin(), linear.begin() + 9), IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"linear width missing", Bytes(linear.begin(), linear.begin() + 13), IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"linear width 57", with_bad_width, IoErrorKind::InvalidData, ""},
      {"bitpacked data short", hex("00 80 81 82 83"), IoErrorKind::InvalidData, ""},
      {"blockwise without metas length", hex("02 80 81 80 80 00 00"), IoErrorKind::InvalidData, ""},
      {"blockwise metas length too large", huge_metas_len, IoErrorKind::InvalidData, ""},
      {"blockwise width 60", hex("02 80 81 80 81 80 80 BC 03 00 00 00"), IoErrorKind::InvalidData, ""},
      {"blockwise residuals short", hex("02 80 81 85 81 80 80 83 03 00 00 00"), IoErrorKind::InvalidData, ""},
  };
  // An empty expected message accepts any text. Only the missing width byte reports
  // `UnexpectedEof`, and every other case reports `InvalidData`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_u64_based_column_values<uint64_t>(SharedBytes::from_vec(c.bytes));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
  }
}

// Every prefix and every single-byte change of valid payloads either fails
// to open or opens a reader whose every query stays inside its bytes.
TEST(OpenU64BasedColumnValues, TruncatedAndOverwrittenPayloadsNeverReadOutside) {
  // Any payload that opens is read for up to 5000 values and given one full-range row query, whose
  // result cannot exceed the rows asked for. The sum is recorded as a test property, so the reads'
  // results are used.
  const auto query_all = [](const Bytes& bytes) {
    const auto opened = open_u64_based_column_values<uint64_t>(SharedBytes::from_vec(bytes));
    if (!opened.has_value()) return;
    const ColumnValues<uint64_t>& values = **opened;
    // A damaged row count over width 0 may claim billions of rows.
    const uint32_t rows_to_read = std::min(values.num_vals(), 5000u);
    uint64_t sum = 0;
    for (uint32_t row = 0; row < rows_to_read; ++row) sum += values.get_val(row);
    std::vector<uint32_t> rows;
    values.get_row_ids_for_value_range(values.min_value(), values.max_value(), 0, rows_to_read, rows);
    EXPECT_LE(rows.size(), rows_to_read);
    ::testing::Test::RecordProperty("checksum", std::to_string(sum));
  };
  for (const CodecType codec : {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear}) {
    const Bytes bytes = encode_with(codec, make_values(Pattern::NoisyLine, 600));
    // Every strict prefix of each codec's payload is tried.
    for (size_t len = 0; len < bytes.size(); ++len) query_all(Bytes(bytes.begin(), bytes.begin() + len));
    // Each byte position is overwritten in turn with each of four patterns.
    for (size_t at = 0; at < bytes.size(); ++at) {
      for (const uint8_t pattern : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x3F}, uint8_t{0x80}}) {
        Bytes damaged = bytes;
        damaged[at] = pattern;
        query_all(damaged);
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
