// ColumnCodecEstimator: one codec's size estimator and serializer, and the
// payload each codec writes (after the codec byte, which codec.h writes):
//
//   Bitpacked        ColumnStats | (v - min_value) / gcd for every v, packed
//                    at width compute_num_bits(amplitude)
//   Linear           ColumnStats | Line | width byte w | v(x) - line(x) for
//                    x = 0, 1, ... packed at width w
//   BlockwiseLinear  ColumnStats | the residuals of every block of 512
//                    values of (v - min_value) / gcd in one packed stream |
//                    per block VInt slope, VInt intercept, width byte |
//                    u32 LE byte length of the block metas
//
// Packed streams are BitPacker streams (quorlin/bitpacker/bit_packer.h):
// ceil(n * w / 8) bytes, nothing after the last value. Widths are 0..56 or
// 64. The Bitpacked and Linear estimates are the exact payload sizes; they
// give none past kMaxAddressablePackedBits (codec_payload.h). Format page:
// docs/formats/columnar.md.
//
// An estimator lives for one column on one thread: collect every value,
// finalize once, estimate once, and serialize only if chosen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorlin/columnar/codec_line.h"
#include "quorlin/columnar/codec_source.h"
#include "quorlin/columnar/codec_stats.h"
#include "quorlin/columnar/codec_type.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Values per block of the blockwise linear codec, and values the linear
// codec fits its line on.
inline constexpr uint32_t kLinearBlockLen = 512;

class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;
  // Sees every value once, in column order.
  virtual void collect(uint64_t value) = 0;
  // Called once after the last value.
  virtual void finalize() = 0;
  // Payload bytes (codec byte excluded), or none when this codec cannot
  // encode the column.
  virtual std::optional<uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the payload. Preconditions: estimate gave a value; `values`
  // yields the collected values again. Errors: the first write error of
  // `out`, returned at once.
  [[nodiscard]] virtual IoResult<void> serialize(const ColumnStats& stats, U64Iterator& values,
                                                 ByteSink& out) const = 0;
};

class BitpackedEstimator final : public ColumnCodecEstimator {
 public:
  void collect(uint64_t) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  [[nodiscard]] IoResult<void> serialize(const ColumnStats& stats, U64Iterator& values, ByteSink& out) const override;
};

// Fits its line on the first 512 values; later values only widen the range
// of deviations. No estimate below 512 values.
class LinearEstimator final : public ColumnCodecEstimator {
 public:
  LinearEstimator();
  void collect(uint64_t value) override;
  void finalize() override;
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  [[nodiscard]] IoResult<void> serialize(const ColumnStats& stats, U64Iterator& values, ByteSink& out) const override;

 private:
  void collect_after_line(uint64_t value);

  std::optional<Line> line_;
  std::vector<uint64_t> buffer_;
  uint64_t min_deviation_ = UINT64_MAX;
  uint64_t max_deviation_ = 0;
  uint32_t num_placed_ = 0;
};

// Sizes every block by a trial fit; the estimate allows for the bits that
// the division by the gcd removes without encoding anything.
class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  BlockwiseLinearEstimator();
  void collect(uint64_t value) override;
  void finalize() override;
  std::optional<uint64_t> estimate(const ColumnStats& stats) const override;
  [[nodiscard]] IoResult<void> serialize(const ColumnStats& stats, U64Iterator& values, ByteSink& out) const override;

 private:
  void flush_block();

  std::vector<uint64_t> buffer_;
  uint64_t data_bytes_ = 0;
  uint64_t meta_bytes_ = 0;
};

// A new estimator for `codec`.
std::unique_ptr<ColumnCodecEstimator> make_codec_estimator(CodecType codec);

}  // namespace quorlin
