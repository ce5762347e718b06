// Block address store: see block_addr_store.h for the byte layout.
#include "quorlin/sstable/block_addr_store.h"

#include <bit>
#include <cstring>

#include "corruption.h"
#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// Caps residual widths so that a residual starting at any bit of a byte (shift up to 7) still lies
// inside the 64-bit word read_bits loads: 7 + 56 = 63.
constexpr uint32_t kMaxResidualWidth = 56;

struct Point {
  uint64_t index;
  uint64_t value;
};

// Slope of a line through the origin that splits the difference between the
// points of lowest and highest integer slope (ties go to the later point).
template <class PointAt>
uint32_t fit_slope(size_t count, PointAt point_at) {
  // Every index passed in is at least 1, so the integer slope value / index never divides by zero.
  Point low = point_at(0);
  Point high = low;
  uint32_t low_q = static_cast<uint32_t>(low.value / low.index);
  uint32_t high_q = low_q;
  for (size_t p = 1; p < count; ++p) {
    const Point point = point_at(p);
    const uint32_t q = static_cast<uint32_t>(point.value / point.index);
    // Using <= and >= lets a later point with an equal slope replace the stored one.
    if (q <= low_q) {
      low = point;
      low_q = q;
    }
    if (q >= high_q) {
      high = point;
      high_q = q;
    }
  }
  // Worked example: points (1, 4000), (2, 8100), (3, 12000) have slopes 4000, 4050, 4000, so low =
  // (3, 12000) and high = (2, 8100), giving (20100 + 2) / 5 = 4020.
  const uint64_t index_sum = low.index + high.index;
  return static_cast<uint32_t>((low.value + high.value + index_sum / 2) / index_sum);
}

uint64_t abs_deviation(uint64_t value, uint64_t predicted) {
  // The wrapped difference read as signed turns value − predicted into its magnitude, e.g. 12000
  // against 12060 gives 60.
  const auto diff = static_cast<int64_t>(value - predicted);
  return diff < 0 ? uint64_t{0} - static_cast<uint64_t>(diff) : static_cast<uint64_t>(diff);
}

uint8_t residual_width(uint64_t max_deviation) {
  // The extra bit over the deviation's width makes room for the bias: a deviation of 60 gives
  // width 7 and bias 64, so every biased residual in [4, 124] fits in 7 bits.
  const auto width = static_cast<uint32_t>(1 + std::bit_width(max_deviation));
  QUORLIN_ASSERT_MSG(width <= kMaxResidualWidth, "assertion failed: num_bits <= 56");
  return static_cast<uint8_t>(width);
}

// The w-bit value at bit p; bytes past the residuals read as 0.
uint64_t read_bits(std::span<const uint8_t> residuals, uint64_t p, uint32_t w) {
  const uint64_t byte = p / 8;
  uint64_t word = 0;
  // Reads a whole word when 8 bytes remain, a zero-padded copy of the tail when fewer remain, and
  // 0 when p lies past the residuals.
  if (byte + 8 <= residuals.size()) {
    word = load_u64_le(residuals.data() + byte);
  } else if (byte < residuals.size()) {
    uint8_t padded[8] = {};
    std::memcpy(padded, residuals.data() + byte, residuals.size() - byte);
    word = load_u64_le(padded);
  }
  return (word >> (p % 8)) & ((uint64_t{1} << w) - 1);
}

}  // namespace

// Writes the 36-byte meta; the byte positions here and in deserialize must agree.
void BlockAddrBlockMeta::serialize(std::vector<uint8_t>& out) const {
  append_u64_le(out, data_offset);
  append_u64_le(out, first_start);
  append_u64_le(out, first_ordinal);
  append_u32_le(out, offset_slope);
  append_u32_le(out, ordinal_slope);
  out.push_back(ordinal_width);
  out.push_back(offset_width);
  append_u16_le(out, num_blocks_minus_one);
}

BlockAddrBlockMeta BlockAddrBlockMeta::deserialize(const uint8_t* bytes) {
  BlockAddrBlockMeta meta;
  meta.data_offset = load_u64_le(bytes);
  meta.first_start = load_u64_le(bytes + 8);
  meta.first_ordinal = load_u64_le(bytes + 16);
  meta.offset_slope = load_u32_le(bytes + 24);
  meta.ordinal_slope = load_u32_le(bytes + 28);
  meta.ordinal_width = bytes[32];
  meta.offset_width = bytes[33];
  meta.num_blocks_minus_one = load_u16_le(bytes + 34);
  return meta;
}

uint64_t BlockAddrBlockMeta::decode_first_ordinal(std::span<const uint8_t> residuals, size_t i) const {
  if (i == 0) return first_ordinal;
  const uint64_t m = offset_width;
  const uint64_t t = ordinal_width;
  // Residual pairs for blocks 1..n-1 sit at (i − 1)·(m + t) bits, offset part first, so the
  // ordinal part starts m bits in; unsigned wraparound undoes the bias.
  const uint64_t bias_t = uint64_t{1} << (t - 1);
  return first_ordinal + read_bits(residuals, (i - 1) * (m + t) + m, ordinal_width) - bias_t +
         uint64_t{ordinal_slope} * i;
}

std::optional<BlockAddr> BlockAddrBlockMeta::decode_addr(std::span<const uint8_t> residuals, size_t i) const {
  const uint64_t m = offset_width;
  const uint64_t t = ordinal_width;
  const uint64_t bias_m = uint64_t{1} << (m - 1);
  const uint64_t k = offset_slope;
  // Block 0 starts at first_start and ends where block 1 starts, which is the first offset
  // residual.
  if (i == 0) {
    return BlockAddr{first_start, first_start + k + read_bits(residuals, 0, offset_width) - bias_m,
                     first_ordinal};
  }
  // Refuses an i past the store block and residual bytes too short to hold the bits up to the end
  // of block i's end residual.
  if (i - 1 >= num_blocks_minus_one) return std::nullopt;
  if (residuals.size() < (i * (m + t) + m + 7) / 8) return std::nullopt;
  const uint64_t at = (i - 1) * (m + t);
  BlockAddr addr;
  addr.start = first_start + read_bits(residuals, at, offset_width) + k * i - bias_m;
  addr.first_ordinal = decode_first_ordinal(residuals, i);
  // A block ends where the next one starts, so its end is the offset residual of entry i, which
  // for the last block is the trailing end residual.
  addr.end = first_start + k * (i + 1) + read_bits(residuals, i * (m + t), offset_width) - bias_m;
  return addr;
}

void BlockAddrStoreWriter::write_block_meta(BlockAddr addr) {
  buffer_.push_back(addr);
  // Groups addresses into store blocks of kBlocksPerStoreBlock; a partial group is written only by
  // a later flush_block call.
  if (buffer_.size() == kBlocksPerStoreBlock) flush_block();
}

void BlockAddrStoreWriter::flush_block() {
  if (buffer_.empty()) return;
  const size_t n = buffer_.size();
  const BlockAddr& first = buffer_.front();
  // Offsets and ordinals are relative to the group's first block, so the fitted lines pass through
  // the origin.
  const uint64_t end = buffer_.back().end - first.start;
  auto start_of = [&](size_t i) { return buffer_[i].start - first.start; };
  auto ordinal_of = [&](size_t i) { return buffer_[i].first_ordinal - first.first_ordinal; };

  // Points (i, s_i) for i = 1..n-1, then (n, E).
  const uint32_t k = fit_slope(n, [&](size_t p) {
    // Offset points are the starts of blocks 1..n-1 and then (n, end); with n = 1 only (1, end)
    // remains, so k equals end.
    return p + 1 < n ? Point{p + 1, start_of(p + 1)} : Point{n, end};
  });
  // With one block there are no ordinal points, so the ordinal slope is 0 and the ordinal width
  // comes from a deviation of 0.
  const uint32_t r = n == 1 ? 0 : fit_slope(n - 1, [&](size_t p) { return Point{p + 1, ordinal_of(p + 1)}; });

  uint64_t max_offset_dev = abs_deviation(end, uint64_t{k} * n);
  uint64_t max_ordinal_dev = 0;
  for (size_t i = 1; i < n; ++i) {
    max_offset_dev = std::max(max_offset_dev, abs_deviation(start_of(i), uint64_t{k} * i));
    max_ordinal_dev = std::max(max_ordinal_dev, abs_deviation(ordinal_of(i), uint64_t{r} * i));
  }
  const uint8_t m = residual_width(max_offset_dev);
  const uint8_t t = residual_width(max_ordinal_dev);

  const BlockAddrBlockMeta meta{data_.size(), first.start, first.first_ordinal, k, r, t, m,
                                static_cast<uint16_t>(n - 1)};
  meta.serialize(metas_);

  // Each residual is stored as deviation from the line plus half the width's range, which keeps it
  // non-negative.
  const uint64_t bias_m = uint64_t{1} << (m - 1);
  const uint64_t bias_t = uint64_t{1} << (t - 1);
  BitPacker packer;
  for (size_t i = 1; i < n; ++i) {
    packer.write(start_of(i) - uint64_t{k} * i + bias_m, m, data_);
    packer.write(ordinal_of(i) - uint64_t{r} * i + bias_t, t, data_);
  }
  // The end of the last block follows all n − 1 pairs and takes the same m bits as the offsets.
  packer.write(end - uint64_t{k} * n + bias_m, m, data_);
  packer.close(data_);
  buffer_.clear();
}

void BlockAddrStoreWriter::serialize(std::vector<uint8_t>& out) const {
  // The u64 gives the metas' byte length so a reader can split metas from residual data.
  append_u64_le(out, metas_.size());
  out.insert(out.end(), metas_.begin(), metas_.end());
  out.insert(out.end(), data_.begin(), data_.end());
}

IoResult<BlockAddrStore> BlockAddrStore::open(SharedBytes metas, SharedBytes data) {
  // Checks every meta once here so later decoding can shift by width − 1 and read residual slices
  // without further width checks.
  if (metas.len() % kBlockAddrBlockMetaLen != 0) return std::unexpected(detail::sstable_corruption());
  for (size_t at = 0; at < metas.len(); at += kBlockAddrBlockMetaLen) {
    const BlockAddrBlockMeta meta = BlockAddrBlockMeta::deserialize(metas.data() + at);
    const bool widths_ok = meta.offset_width >= 1 && meta.offset_width <= kMaxResidualWidth &&
                           meta.ordinal_width >= 1 && meta.ordinal_width <= kMaxResidualWidth;
    if (!widths_ok || meta.data_offset > data.len() || meta.num_blocks_minus_one >= kBlocksPerStoreBlock) {
      return std::unexpected(detail::sstable_corruption());
    }
  }
  return BlockAddrStore(std::move(metas), std::move(data));
}

BlockAddrBlockMeta BlockAddrStore::meta(size_t j) const {
  return BlockAddrBlockMeta::deserialize(metas_.data() + j * kBlockAddrBlockMetaLen);
}

std::span<const uint8_t> BlockAddrStore::residuals(const BlockAddrBlockMeta& meta) const {
  return data_.as_slice().subspan(meta.data_offset);
}

std::optional<BlockAddr> BlockAddrStore::get(uint64_t b) const {
  // Block b is entry b % kBlocksPerStoreBlock of store block b / kBlocksPerStoreBlock.
  const uint64_t j = b / kBlocksPerStoreBlock;
  if (j >= num_store_blocks()) return std::nullopt;
  const BlockAddrBlockMeta m = meta(j);
  return m.decode_addr(residuals(m), b % kBlocksPerStoreBlock);
}

IoResult<uint64_t> BlockAddrStore::locate_with_ord(uint64_t k) const {
  const size_t num = num_store_blocks();
  // An empty store has no block to hold any ordinal, so this is treated as corruption.
  if (num == 0) return std::unexpected(detail::sstable_corruption());
  // Store blocks whose first ordinal is below k.
  size_t lo = 0;
  size_t hi = num;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint64_t first = meta(mid).first_ordinal;
    if (first == k) return uint64_t{mid} * kBlocksPerStoreBlock;
    if (first < k) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // lo counts the store blocks whose first ordinal is below k; the last of them holds k, or store
  // block 0 when none is below.
  const size_t j = lo == 0 ? 0 : lo - 1;
  const BlockAddrBlockMeta m = meta(j);
  const std::span<const uint8_t> res = residuals(m);
  // Blocks 1..n-1 whose first ordinal is below k.
  size_t blo = 1;
  // Block 0's ordinal is the meta's own first_ordinal, below k here, so the search runs only over
  // blocks 1..n-1.
  size_t bhi = size_t{m.num_blocks_minus_one} + 1;
  size_t found = 0;
  bool exact = false;
  while (blo < bhi) {
    const size_t mid = blo + (bhi - blo) / 2;
    const uint64_t first = m.decode_first_ordinal(res, mid);
    if (first == k) {
      found = mid;
      exact = true;
      break;
    }
    if (first < k) {
      blo = mid + 1;
    } else {
      bhi = mid;
    }
  }
  // Example: first ordinals 0, 10, 25 and k = 12 end with blo = 2, so block 1 holds k.
  const size_t i = exact ? found : blo - 1;
  // Decoding the chosen address checks that its residuals are within the data before the block
  // number is returned.
  if (!m.decode_addr(res, i)) return std::unexpected(detail::sstable_corruption());
  return uint64_t{j} * kBlocksPerStoreBlock + i;
}

}  // namespace quorlin
