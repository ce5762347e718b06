// Opening and stream planning of sorted-string tables (sstable_dictionary.h).
#include "quorlin/sstable/sstable_dictionary.h"

#include <algorithm>
#include <fmt/format.h>

#include "corruption.h"
#include "quorlin/common/binary.h"
#include "quorlin/sstable/sstable_writer.h"

namespace quorlin::detail {
namespace {

// A range that is reversed or runs past the data section can only come from a damaged index.
IoResult<SharedBytes> read_range(const SSTableParts& parts, uint64_t start, uint64_t end) {
  if (start > end || end > parts.data.len()) return std::unexpected(sstable_corruption());
  return parts.data.read_bytes(static_cast<size_t>(start), static_cast<size_t>(end));
}

// Ordinal of the last key before the block, or none when the block starts at ordinal 0.
std::optional<uint64_t> ordinal_before(const BlockAddr& addr) {
  return addr.first_ordinal > 0 ? std::optional<uint64_t>(addr.first_ordinal - 1) : std::nullopt;
}

}  // namespace

bool key_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::ranges::lexicographical_compare(a, b);
}

IoResult<std::shared_ptr<const SSTableParts>> open_sstable(const FileSlice& table) {
  const size_t len = table.len();
  // The footer is u64 index offset, u64 key count and u32 version, all little-endian; data blocks
  // come before the index offset, the index sits between it and the footer.
  if (len < kSSTableFooterLen) return std::unexpected(sstable_corruption());
  const size_t footer_start = len - kSSTableFooterLen;
  const SharedBytes footer = QUORLIN_TRY(table.read_bytes(footer_start, len));
  const uint64_t index_offset = load_u64_le(footer.data());
  const uint64_t num_terms = load_u64_le(footer.data() + 8);
  const uint32_t version = load_u32_le(footer.data() + 16);
  if (index_offset > footer_start) return std::unexpected(sstable_corruption());
  if (version != 2 && version != 3) {
    return std::unexpected(IoError(
        IoErrorKind::Other, fmt::format("Unsuported sstable version, expected one of [2, 3], found {}", version)));
  }
  const size_t data_len = static_cast<size_t>(index_offset);
  SharedBytes index_bytes = QUORLIN_TRY(table.read_bytes(data_len, footer_start));
  // The index is replaced below in both version branches.
  auto parts = std::make_shared<SSTableParts>(SSTableParts{table.slice(0, data_len), SSTableIndex::single_block(0), num_terms});
  if (version == 2) {
    parts->index = QUORLIN_TRY(SSTableIndex::load_v2(std::move(index_bytes)));
    return parts;
  }
  // A version-3 index ends with a u64 FST length; 0 means the writer stored no FST, and all data
  // is read as one block.
  if (index_bytes.len() < 8) return std::unexpected(sstable_corruption());
  const size_t body_len = index_bytes.len() - 8;
  const uint64_t fst_len = load_u64_le(index_bytes.data() + body_len);
  parts->index = fst_len == 0 ? SSTableIndex::single_block(index_offset)
                              : QUORLIN_TRY(SSTableIndex::load_v3(index_bytes.slice(0, body_len), fst_len));
  return parts;
}

// Returns the bytes of the blocks that may hold keys between the bounds. The lower bound's block
// is the first whose last key is at least the key; if there is none, no key qualifies and the
// source is empty. The upper bound's block ends the range, and without one the range runs to the
// end of the data.
IoResult<StreamSource> plan_stream(const SSTableParts& parts, const KeyBound& lower, const KeyBound& upper,
                                   std::optional<uint64_t> limit) {
  const SSTableIndex& index = parts.index;
  uint64_t start = 0;
  std::optional<uint64_t> before;
  std::optional<uint64_t> lower_block;
  if (lower.is_bounded()) {
    lower_block = QUORLIN_TRY(index.locate(lower.key));
    const std::optional<BlockAddr> addr = lower_block ? index.get_block(*lower_block) : std::nullopt;
    if (!addr) return StreamSource{};
    start = addr->start;
    before = ordinal_before(*addr);
  }
  std::optional<uint64_t> end_block;
  if (upper.is_bounded()) end_block = QUORLIN_TRY(index.locate(upper.key));
  // With a limit, counting starts at the first ordinal of the block after the lower bound's block
  // (block 0 without a lower bound). E.g. that block starts at ordinal 300, limit 50: the range
  // ends at the block holding ordinal 350, or earlier if the upper bound's block is earlier.
  if (limit) {
    const std::optional<BlockAddr> base = index.get_block(lower_block ? *lower_block + 1 : 0);
    if (base) {
      const uint64_t limit_block = QUORLIN_TRY(index.locate_with_ord(base->first_ordinal + *limit));
      end_block = end_block ? std::min(*end_block, limit_block) : limit_block;
    }
  }
  const std::optional<BlockAddr> last = end_block ? index.get_block(*end_block) : std::nullopt;
  const uint64_t end = last ? last->end : parts.data.len();
  // An upper bound below the lower one ends before the stream starts.
  if (end <= start) return StreamSource{};
  return StreamSource{QUORLIN_TRY(read_range(parts, start, end)), before};
}

// Reads only the block holding ordinal ord, e.g. ord 350 with blocks starting at ordinals 0, 300
// and 600 reads the second block.
IoResult<StreamSource> block_of_ordinal(const SSTableParts& parts, uint64_t ord) {
  const uint64_t b = QUORLIN_TRY(parts.index.locate_with_ord(ord));
  const std::optional<BlockAddr> addr = parts.index.get_block(b);
  if (!addr) return std::unexpected(sstable_corruption());
  return StreamSource{QUORLIN_TRY(read_range(parts, addr->start, addr->end)), ordinal_before(*addr)};
}

}  // namespace quorlin::detail
