#include "quorlin/columnar/codec_estimator.h"

#include <algorithm>
#include <cmath>

#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/columnar/codec_payload.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Payload bytes are gathered up to this size before they go to the sink, so
// that a large column costs a bounded buffer and few sink calls.
constexpr size_t kWriteChunk = 16 * 1024;

// ceil(num_values * num_bits / 8): the bytes of a packed stream.
uint64_t packed_len(uint64_t num_values, uint8_t num_bits) { return (num_values * num_bits + 7) / 8; }

IoResult<void> write_chunk(std::vector<uint8_t>& buffer, ByteSink& out) {
  if (buffer.empty()) return {};
  QUORLIN_TRY(out.write(buffer));
  buffer.clear();
  return {};
}

IoResult<void> write_chunk_if_full(std::vector<uint8_t>& buffer, ByteSink& out) {
  if (buffer.size() < kWriteChunk) return {};
  return write_chunk(buffer, out);
}

// The offset added to every deviation so that deviations of either sign
// compare correctly as unsigned numbers.
constexpr uint64_t kDeviationBias = (uint64_t{1} << 63) - 1;

// f32 -> u64 the saturating way: NaN and negatives give 0.
uint64_t saturating_u64(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// Packed values past what the reader addresses would be written and then
// refused at open: no estimate for them.
bool addressable(uint64_t num_values, uint8_t num_bits) { return num_values * num_bits <= kMaxAddressablePackedBits; }

}  // namespace

std::optional<uint64_t> BitpackedEstimator::estimate(const ColumnStats& stats) const {
  const uint8_t num_bits = compute_num_bits(stats.amplitude());
  if (!addressable(stats.num_rows, num_bits)) return std::nullopt;
  return stats.num_bytes() + packed_len(stats.num_rows, num_bits);
}

IoResult<void> BitpackedEstimator::serialize(const ColumnStats& stats, U64Iterator& values, ByteSink& out) const {
  std::vector<uint8_t> buffer;
  stats.serialize(buffer);
  const GcdDivider divider(stats.gcd);
  const uint8_t num_bits = compute_num_bits(stats.amplitude());
  BitPacker packer;
  while (const auto value = values.next()) {
    packer.write(divider.divide(*value - stats.min_value), num_bits, buffer);
    QUORLIN_TRY(write_chunk_if_full(buffer, out));
  }
  packer.close(buffer);
  return write_chunk(buffer, out);
}

LinearEstimator::LinearEstimator() { buffer_.reserve(kLinearBlockLen); }

void LinearEstimator::collect(uint64_t value) {
  if (line_) {
    collect_after_line(value);
    return;
  }
  buffer_.push_back(value);
  if (buffer_.size() < kLinearBlockLen) return;
  line_ = Line::train(buffer_);
  for (const uint64_t buffered : buffer_) collect_after_line(buffered);
  buffer_ = {};
}

void LinearEstimator::collect_after_line(uint64_t value) {
  const uint64_t deviation = value - line_->eval(num_placed_) + kDeviationBias;
  ++num_placed_;
  min_deviation_ = std::min(min_deviation_, deviation);
  max_deviation_ = std::max(max_deviation_, deviation);
}

void LinearEstimator::finalize() {
  if (line_) line_->intercept += min_deviation_ - kDeviationBias;
}

std::optional<uint64_t> LinearEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  const uint8_t num_bits = compute_num_bits(max_deviation_ - min_deviation_);
  if (!addressable(stats.num_rows, num_bits)) return std::nullopt;
  return stats.num_bytes() + line_->num_bytes() + 1 + packed_len(stats.num_rows, num_bits);
}

IoResult<void> LinearEstimator::serialize(const ColumnStats& stats, U64Iterator& values, ByteSink& out) const {
  QUORLIN_ASSERT(line_.has_value());
  std::vector<uint8_t> buffer;
  stats.serialize(buffer);
  line_->serialize(buffer);
  const uint8_t num_bits = compute_num_bits(max_deviation_ - min_deviation_);
  buffer.push_back(num_bits);
  BitPacker packer;
  uint32_t x = 0;
  while (const auto value = values.next()) {
    packer.write(*value - line_->eval(x++), num_bits, buffer);
    QUORLIN_TRY(write_chunk_if_full(buffer, out));
  }
  packer.close(buffer);
  return write_chunk(buffer, out);
}

BlockwiseLinearEstimator::BlockwiseLinearEstimator() { buffer_.reserve(kLinearBlockLen); }

void BlockwiseLinearEstimator::collect(uint64_t value) {
  buffer_.push_back(value);
  if (buffer_.size() == kLinearBlockLen) flush_block();
}

void BlockwiseLinearEstimator::finalize() {
  if (!buffer_.empty()) flush_block();
}

void BlockwiseLinearEstimator::flush_block() {
  const Line line = Line::train(buffer_);
  uint64_t max_residual = 0;
  for (uint32_t x = 0; x < buffer_.size(); ++x) max_residual = std::max(max_residual, buffer_[x] - line.eval(x));
  data_bytes_ += packed_len(buffer_.size(), compute_num_bits(max_residual));
  meta_bytes_ += line.num_bytes() + 1;
  buffer_.clear();
}

std::optional<uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  const uint64_t base = stats.num_bytes() + data_bytes_ + meta_bytes_ + 4;
  if (stats.gcd < 2) return base;
  // The estimate sees undivided values; the division by the gcd saves about
  // log2(gcd) bits per value. Single precision, like the figure it models.
  const float saving_f =
      (static_cast<float>(stats.num_rows) * std::floor(std::log2(static_cast<float>(stats.gcd)))) * 0.125f;
  const uint64_t saving = saturating_u64(saving_f);
  return base > saving ? base - saving : 0;
}

IoResult<void> BlockwiseLinearEstimator::serialize(const ColumnStats& stats, U64Iterator& values,
                                                   ByteSink& out) const {
  std::vector<uint8_t> buffer;
  stats.serialize(buffer);
  const GcdDivider divider(stats.gcd);
  // 32-bit arithmetic, as the reader computes the block count.
  const uint32_t num_blocks = (stats.num_rows + (kLinearBlockLen - 1)) / kLinearBlockLen;
  std::vector<uint8_t> metas;
  std::vector<uint64_t> block;
  block.reserve(kLinearBlockLen);
  BitPacker packer;
  for (uint32_t b = 0; b < num_blocks; ++b) {
    block.clear();
    while (block.size() < kLinearBlockLen) {
      const auto value = values.next();
      if (!value) break;
      block.push_back(divider.divide(*value - stats.min_value));
    }
    QUORLIN_ASSERT_MSG(!block.empty(), "assertion failed: !buffer.is_empty()");
    const Line line = Line::train(block);
    uint64_t max_residual = 0;
    for (uint32_t x = 0; x < block.size(); ++x) {
      block[x] -= line.eval(x);
      max_residual = std::max(max_residual, block[x]);
    }
    const uint8_t num_bits = compute_num_bits(max_residual);
    // The stream runs on across blocks: 512 values of any width fill whole
    // words, so each block still starts on a byte boundary.
    for (const uint64_t residual : block) packer.write(residual, num_bits, buffer);
    QUORLIN_TRY(write_chunk_if_full(buffer, out));
    line.serialize(metas);
    metas.push_back(num_bits);
  }
  packer.close(buffer);
  buffer.insert(buffer.end(), metas.begin(), metas.end());
  append_u32_le(buffer, static_cast<uint32_t>(metas.size()));
  return write_chunk(buffer, out);
}

std::unique_ptr<ColumnCodecEstimator> make_codec_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked:
      return std::make_unique<BitpackedEstimator>();
    case CodecType::Linear:
      return std::make_unique<LinearEstimator>();
    case CodecType::BlockwiseLinear:
      return std::make_unique<BlockwiseLinearEstimator>();
  }
  panic("unknown codec type");
}

}  // namespace quorlin
