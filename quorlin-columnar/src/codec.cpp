/*
 * Picks the codec with the smallest estimated size for a column of u64 values and writes it. A
 * first pass over the source feeds every value to one statistics collector and to one estimator
 * per candidate codec. Each estimator then gives a byte estimate from the finished statistics, and
 * the lowest one wins. A second pass over a fresh iterator then writes the chosen codec's byte
 * followed by its payload. The codec byte is read back from the front of the column bytes.
 */
#include "quorlin/columnar/codec.h"

#include <optional>
#include <vector>

#include "quorlin/columnar/codec_estimator.h"

namespace quorlin {
namespace {

// Yields each element of the span once, in order, then nullopt from then on.
class SpanU64Iterator final : public U64Iterator {
 public:
  explicit SpanU64Iterator(std::span<const uint64_t> values) : values_(values) {}
  std::optional<uint64_t> next() override {
    if (next_ >= values_.size()) return std::nullopt;
    return values_[next_++];
  }

 private:
  std::span<const uint64_t> values_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<U64Iterator> SpanU64Source::new_iter() const { return std::make_unique<SpanU64Iterator>(values_); }

// Fails with InvalidData when there are no candidates or every estimator declines. Because the
// comparison is strict, the earliest of equally small candidates wins.
IoResult<void> serialize_u64_based_column_values(const U64Source& values, std::span<const CodecType> candidates,
                                                 ByteSink& out) {
  std::vector<std::unique_ptr<ColumnCodecEstimator>> estimators;
  estimators.reserve(candidates.size());
  for (const CodecType codec : candidates) estimators.push_back(make_codec_estimator(codec));
  StatsCollector stats_collector;
  {
    const std::unique_ptr<U64Iterator> iter = values.new_iter();
    while (const auto value = iter->next()) {
      stats_collector.collect(*value);
      for (const auto& estimator : estimators) estimator->collect(*value);
    }
  }
  // Estimators must be finalized before any estimate or serialize call; the linear one only
  // settles its intercept here.
  for (const auto& estimator : estimators) estimator->finalize();
  const ColumnStats stats = stats_collector.finish();

  std::optional<size_t> best;
  uint64_t best_estimate = 0;
  for (size_t i = 0; i < estimators.size(); ++i) {
    const std::optional<uint64_t> estimate = estimators[i]->estimate(stats);
    if (!estimate) continue;
    if (!best || *estimate < best_estimate) {
      best = i;
      best_estimate = *estimate;
    }
  }
  if (!best) return std::unexpected(IoError(IoErrorKind::InvalidData, "No available applicable codec."));

  const uint8_t codec_byte = static_cast<uint8_t>(candidates[*best]);
  QUORLIN_TRY(out.write(std::span<const uint8_t>(&codec_byte, 1)));
  // The source is read a second time, so it must yield the same values again.
  const std::unique_ptr<U64Iterator> iter = values.new_iter();
  return estimators[*best]->serialize(stats, *iter, out);
}

IoResult<void> serialize_u64_based_column_values(std::span<const uint64_t> values,
                                                 std::span<const CodecType> candidates, ByteSink& out) {
  return serialize_u64_based_column_values(SpanU64Source(values), candidates, out);
}

// Only the first byte is read; empty bytes and an unknown code both give the same error.
IoResult<CodecType> read_codec_type(std::span<const uint8_t> bytes) {
  const std::optional<CodecType> codec = bytes.empty() ? std::nullopt : codec_type_from_code(bytes[0]);
  if (!codec) return std::unexpected(IoError(IoErrorKind::InvalidData, "Failed to read codec type"));
  return *codec;
}

}  // namespace quorlin
