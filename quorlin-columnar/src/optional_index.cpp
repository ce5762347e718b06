// Reading side of the optional index; layout in column_index_writer.h.
//
// Every block's data range is checked against the block data when the index
// is opened, so the lookups below read within it without further checks.
#include "quorlin/columnar/optional_index.h"

#include <bit>
#include <cstring>
#include <limits>

#include "quorlin/columnar/column_index_writer.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

namespace {

IoError invalid(const char* message) { return IoError(IoErrorKind::InvalidData, message); }

// This reads a stored little-endian value through `memcpy`, so the pointer needs no alignment, and
// swaps bytes on big-endian hosts. `load_u32` and `load_u64` below do the same for their widths.
uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// A dense block always takes `kDenseBlockLen` bytes. A sparse block stores one 2-byte row per
// non-null row, so a count of 5 takes 10 bytes.
uint32_t block_len(const OptionalBlockMeta& meta) {
  return meta.kind == OptionalBlockKind::Dense ? kDenseBlockLen : 2 * uint32_t{meta.count};
}

struct SparseSearch {
  bool found;
  // The position of x, or the number of rows below it.
  uint32_t position;
};

// Lower bound over the block's sorted u16 rows by branch-free halving. A
// three-way bisection mispredicts at every step: value positions in a 1%
// dense index ran at 27 M lookups/s with it and at 44 M/s with this
// (bench/column_index_bench.cpp, loaded machine, medians of 3).
SparseSearch sparse_search(std::span<const uint8_t> block, uint32_t count, uint16_t x) {
  // An empty block (count 0, as in filled gaps) finds nothing and reports 0 rows below.
  if (count == 0) return {false, 0};
  const uint8_t* rows = block.data();
  uint32_t base = 0;
  uint32_t n = count;
  // The answer always lies in [base, base + n]. Each step moves `base` up by `half` only when the
  // probe is below x. Trace rows {3, 7, 9} with x = 8: n = 3, and rows[1] = 7 < 8 gives base 1 and
  // n 2. Then rows[2] = 9 is not below 8, so base stays 1 and n becomes 1.
  while (n > 1) {
    const uint32_t half = n / 2;
    base = load_u16(rows + 2 * size_t{base + half}) < x ? base + half : base;
    n -= half;
  }
  // The last probe decides between `base` and `base + 1`. In the trace, rows[1] = 7 < 8 gives
  // position 2, meaning two rows lie below 8.
  const uint32_t position = base + (load_u16(rows + 2 * size_t{base}) < x ? 1 : 0);
  // The position equals `count` when x is above every row, so the bounds test comes before the
  // read. In the trace, rows[2] = 9 ≠ 8, so the result is not found, with position 2.
  return {position < count && load_u16(rows + 2 * size_t{position}) == x, position};
}

struct DenseEntry {
  uint64_t word;
  uint16_t rank;
};

// Each entry is an 8-byte bit word followed by a 2-byte rank at offset 8. Entries lie
// `kDenseBlockEntryLen` bytes apart.
DenseEntry dense_entry(std::span<const uint8_t> block, uint32_t entry) {
  const uint8_t* p = block.data() + size_t{entry} * kDenseBlockEntryLen;
  return {load_u64(p), load_u16(p + 8)};
}

// `bit` must be below 64, because a shift by 64 is undefined. Callers pass `x % 64`. Example: word
// 0b1011 with bit 3 masks to 0b011, which gives 2.
uint32_t bits_below(uint64_t word, uint32_t bit) {
  return static_cast<uint32_t>(std::popcount(word & ((uint64_t{1} << bit) - 1)));
}

// The position of the set bit of `word` that has `k` set bits below it; 64
// when the word has no more than k set bits.
uint32_t select_in_word(uint64_t word, uint32_t k) {
  // Whole bytes are skipped by their popcount until the byte holding the k-th set bit is reached.
  // Then k lowest set bits are cleared and the trailing zero count gives the bit. Example: word
  // 0b10110 with k = 2 stops in byte 0 (popcount 3) and clears it to 0b10000, which gives 4.
  uint32_t base = 0;
  while (base < 64) {
    const uint32_t in_byte = static_cast<uint32_t>(std::popcount((word >> base) & 0xFF));
    if (k < in_byte) break;
    k -= in_byte;
    base += 8;
  }
  // The loop ran past all eight bytes, so the word has no more than k set bits.
  if (base >= 64) return 64;
  uint64_t byte = (word >> base) & 0xFF;
  for (; k > 0; --k) byte &= byte - 1;
  return base + static_cast<uint32_t>(std::countr_zero(byte));
}

// Whether every entry's rank counts the set bits before it and the words
// hold `count` bits: then a select or rank within the block can only go
// wrong through a caller's broken precondition. Costs one pass over 10 KiB
// per 65536 rows.
bool dense_block_is_consistent(std::span<const uint8_t> block, uint32_t count) {
  // Each entry's stored rank must equal the running popcount of the words before it. The total
  // must equal the block's count from its meta.
  uint32_t rank = 0;
  for (uint32_t e = 0; e < kDenseBlockEntries; ++e) {
    const DenseEntry entry = dense_entry(block, e);
    if (entry.rank != rank) return false;
    rank += static_cast<uint32_t>(std::popcount(entry.word));
  }
  return rank == count;
}

}  // namespace

// The bytes read as a vint row count at the front, then block data, then 4 bytes of meta per
// block, then a u16 block count in the last 2 bytes. Metas are rebuilt so that any block number up
// to the last meta is an index into `metas`. Gaps become empty sparse blocks, and a dense block's
// ranks are checked once here so that later lookups need only asserts.
IoResult<OptionalIndex> OptionalIndex::open(const SharedBytes& bytes) {
  if (bytes.len() < 2) return std::unexpected(invalid("Optional index too short"));
  const std::span<const uint8_t> all = bytes.as_slice();
  const uint32_t num_blocks = load_u16(all.data() + all.size() - 2);
  std::span<const uint8_t> body = all.first(all.size() - 2);
  // `read_vint` advances `body` past the row count. That is why `data_start` is derived from the
  // size left in `body`.
  const uint64_t num_rows_u64 = QUORLIN_TRY(read_vint(body));
  if (num_rows_u64 > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(invalid("Optional index num_rows out of range"));
  }
  const auto num_rows = static_cast<uint32_t>(num_rows_u64);
  // The metas must fit in what follows the vint, which keeps `metas_start` at or after
  // `data_start`.
  if (body.size() < 4 * size_t{num_blocks}) return std::unexpected(invalid("Optional index too short"));
  const size_t data_start = all.size() - 2 - body.size();
  const size_t metas_start = all.size() - 2 - 4 * size_t{num_blocks};
  SharedBytes block_data = bytes.slice(data_start, metas_start);

  auto metas = std::make_shared<std::vector<OptionalBlockMeta>>();
  const size_t min_entries = (size_t{num_rows} + kOptionalBlockRows - 1) / kOptionalBlockRows;
  metas->reserve(min_entries);
  uint64_t rank_offset = 0;
  uint64_t data_offset = 0;
  for (uint32_t i = 0; i < num_blocks; ++i) {
    const uint32_t m = load_u32(all.data() + metas_start + 4 * size_t{i});
    const uint32_t block_id = m & 0xFFFF;
    // The low 16 bits give the block id and the high 16 bits give the count minus one, so a count
    // lies in 1..65536.
    const uint32_t count = (m >> 16) + 1;
    // After the previous push, `size()` is one past the last block id, so a repeated or smaller id
    // fails here.
    if (block_id < metas->size()) return std::unexpected(invalid("Optional index block ids not increasing"));
    // Block ids that were skipped become empty sparse blocks at the current offsets.
    // `sparse_search` reports not found for them, and their `rank_offset` equals the next block's.
    while (metas->size() < block_id) {
      metas->push_back({OptionalBlockKind::Sparse, 0, static_cast<uint32_t>(rank_offset),
                        static_cast<uint32_t>(data_offset)});
    }
    // The kind is not stored: it follows from the count, with dense used above
    // `kMaxSparseBlockRows`.
    const OptionalBlockMeta meta{count <= kMaxSparseBlockRows ? OptionalBlockKind::Sparse : OptionalBlockKind::Dense,
                                 static_cast<uint16_t>(count), static_cast<uint32_t>(rank_offset),
                                 static_cast<uint32_t>(data_offset)};
    metas->push_back(meta);
    rank_offset += count;
    data_offset += block_len(meta);
    // The offset is checked after advancing, so the whole block, not just its start, lies within
    // the block data.
    if (data_offset > block_data.len()) return std::unexpected(invalid("Optional index block data out of range"));
    if (meta.kind == OptionalBlockKind::Dense &&
        !dense_block_is_consistent(block_data.as_slice().subspan(meta.data_offset, kDenseBlockLen), count)) {
      return std::unexpected(invalid("Optional index dense block ranks inconsistent"));
    }
    // The accumulators are 64-bit, so the sum cannot wrap before this check, and every offset cast
    // to `uint32_t` has passed it.
    if (rank_offset > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(invalid("Optional index counts more than 2^32 rows"));
    }
  }
  // When the row count needs more blocks than the last stored id, the trailing blocks are padded
  // as empty, so that `rank` can index any row below `num_rows`.
  while (metas->size() < min_entries) {
    metas->push_back(
        {OptionalBlockKind::Sparse, 0, static_cast<uint32_t>(rank_offset), static_cast<uint32_t>(data_offset)});
  }
  return OptionalIndex(num_rows, static_cast<uint32_t>(rank_offset), std::move(metas), std::move(block_data));
}

std::span<const uint8_t> OptionalIndex::block_bytes(const OptionalBlockMeta& meta) const {
  return block_data_.as_slice().subspan(meta.data_offset, block_len(meta));
}

// The result is the number of non-null rows below `row`, and rows at or past `num_rows_` give the
// total. A sparse block contributes the search position. A dense block contributes the entry's
// rank plus the set bits below x in its word.
uint32_t OptionalIndex::rank(uint32_t row) const {
  if (row >= num_rows_) return num_non_null_rows_;
  const OptionalBlockMeta& meta = (*block_metas_)[row / kOptionalBlockRows];
  const auto x = static_cast<uint16_t>(row % kOptionalBlockRows);
  if (meta.kind == OptionalBlockKind::Sparse) {
    return meta.rank_offset + sparse_search(block_bytes(meta), meta.count, x).position;
  }
  const DenseEntry entry = dense_entry(block_bytes(meta), x / 64);
  return meta.rank_offset + entry.rank + bits_below(entry.word, x % 64);
}

std::optional<uint32_t> OptionalIndex::rank_if_exists(uint32_t row) const {
  const uint32_t block = row / kOptionalBlockRows;
  // There is no row-count check: any row whose block lies beyond the metas is simply absent.
  if (block >= block_metas_->size()) return std::nullopt;
  const OptionalBlockMeta& meta = (*block_metas_)[block];
  const auto x = static_cast<uint16_t>(row % kOptionalBlockRows);
  if (meta.kind == OptionalBlockKind::Sparse) {
    const SparseSearch search = sparse_search(block_bytes(meta), meta.count, x);
    if (!search.found) return std::nullopt;
    return meta.rank_offset + search.position;
  }
  const DenseEntry entry = dense_entry(block_bytes(meta), x / 64);
  if (((entry.word >> (x % 64)) & 1) == 0) return std::nullopt;
  return meta.rank_offset + entry.rank + bits_below(entry.word, x % 64);
}

bool OptionalIndex::contains(uint32_t row) const {
  const uint32_t block = row / kOptionalBlockRows;
  // Unlike `rank_if_exists`, this requires the row's block to exist.
  QUORLIN_ASSERT(block < block_metas_->size());
  const OptionalBlockMeta& meta = (*block_metas_)[block];
  const auto x = static_cast<uint16_t>(row % kOptionalBlockRows);
  if (meta.kind == OptionalBlockKind::Sparse) return sparse_search(block_bytes(meta), meta.count, x).found;
  return ((dense_entry(block_bytes(meta), x / 64).word >> (x % 64)) & 1) != 0;
}

// The scan moves forward from the current block to the last block whose `rank_offset` ≤ rank.
// Empty blocks share their offset with the next block, so they are passed over in favour of the
// block that holds the rank. The assert fails when the scan cannot move, meaning the rank went
// below the current block.
void SelectCursor::load_block(uint32_t rank) {
  const std::span<const OptionalBlockMeta> metas = index_->block_metas();
  size_t i = block_number_;
  while (i < metas.size() && metas[i].rank_offset <= rank) ++i;
  QUORLIN_ASSERT_MSG(i > block_number_, "assertion failed: select rank below an earlier one");
  const size_t block = i - 1;
  const OptionalBlockMeta& meta = metas[block];
  block_number_ = static_cast<uint16_t>(block);
  block_start_row_ = static_cast<uint32_t>(block) * kOptionalBlockRows;
  block_rank_ = meta.rank_offset;
  // The last block gets an unreachable bound, so `select` never reloads past it.
  next_block_rank_ = block + 1 < metas.size() ? metas[block + 1].rank_offset : std::numeric_limits<uint32_t>::max();
  block_ = index_->block_bytes(meta);
  dense_ = meta.kind == OptionalBlockKind::Dense;
  block_count_ = meta.count;
  word_cursor_ = 0;
}

// Returns the row of the rank-th non-null row, counting from 0. Ranks must not decrease across
// calls, because the block and `word_cursor_` only move forward. Example: a dense block with entry
// ranks 0, 3, 5 and d = 4 advances to entry 1 (rank 3 ≤ 4), stops before entry 2 (rank 5), and
// selects bit k = 1 of word 1, giving `block_start_row_ + 64 + bit`.
uint32_t SelectCursor::select(uint32_t rank) {
  if (rank >= next_block_rank_) load_block(rank);
  QUORLIN_ASSERT_MSG(rank >= block_rank_, "assertion failed: select rank below an earlier one");
  const uint32_t d = rank - block_rank_;
  if (!dense_) {
    QUORLIN_ASSERT_MSG(d < block_count_, "assertion failed: select rank beyond the non-null rows");
    // A sparse block's d-th stored u16 is the row within the block.
    return block_start_row_ + load_u16(block_.data() + 2 * size_t{d});
  }
  DenseEntry entry = dense_entry(block_, word_cursor_);
  QUORLIN_ASSERT_MSG(entry.rank <= d, "assertion failed: select rank below an earlier one");
  while (word_cursor_ + 1u < kDenseBlockEntries) {
    const DenseEntry next = dense_entry(block_, word_cursor_ + 1u);
    if (next.rank > d) break;
    ++word_cursor_;
    entry = next;
  }
  const uint32_t bit = select_in_word(entry.word, d - entry.rank);
  QUORLIN_ASSERT_MSG(bit < 64, "assertion failed: select rank beyond the non-null rows");
  return block_start_row_ + uint32_t{word_cursor_} * 64 + bit;
}

}  // namespace quorlin
