/*
 * Loads a table's block index in one of three forms and answers the same queries on each. The
 * forms are a single block covering all data, a version-2 list of (last key, address) pairs
 * decoded at load time, and a version-3 FST over block last keys with a compact address store.
 * locate finds the first block whose last key is not less than a key. locate_with_ord finds the
 * block holding an ordinal, and get_block turns a block number into its address.
 */
#include "quorlin/sstable/sstable_index.h"

#include <algorithm>

#include "corruption.h"
#include "quorlin/common/binary.h"
#include "quorlin/sstable/block_reader.h"
#include "quorlin/sstable/delta_reader.h"
#include "quorlin/sstable/leb128.h"

namespace quorlin {
namespace {

// Values block of a version-2 index: LEB128 n, LEB128 first start, then per
// address LEB128 byte length and LEB128 first-ordinal increment.
bool load_index_values(std::span<const uint8_t>& cursor, std::vector<BlockAddr>& addrs) {
  addrs.clear();
  const std::optional<uint64_t> count = read_leb128(cursor);
  // Each address takes at least one byte, so a count above the remaining bytes cannot be valid;
  // this also bounds the loop on damaged input.
  if (!count || *count > cursor.size()) return false;
  std::optional<uint64_t> start = read_leb128(cursor);
  if (!start) return false;
  uint64_t ordinal = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    const std::optional<uint64_t> len = read_leb128(cursor);
    const std::optional<uint64_t> increment = len ? read_leb128(cursor) : std::nullopt;
    if (!increment) return false;
    ordinal += *increment;
    // Addresses are contiguous, each starting where the previous one ended. First ordinals
    // accumulate, e.g. increments 0, 40 and 35 give 0, 40 and 75.
    addrs.push_back({*start, *start + *len, ordinal});
    *start += *len;
  }
  return true;
}

IoResult<std::vector<SSTableBlockMeta>> decode_v2(SharedBytes index) {
  std::vector<SSTableBlockMeta> blocks;
  BlockReader reader(std::move(index));
  std::vector<BlockAddr> addrs;
  std::vector<uint8_t> key;
  for (;;) {
    const IoResult<bool> loaded = reader.read_block();
    // Any block read error, a bad zstd frame included, is reported as corruption.
    if (!loaded) return std::unexpected(detail::sstable_corruption());
    if (!*loaded) return blocks;
    std::span<const uint8_t> payload = reader.payload();
    // Each index block holds its address values first; the cursor left after them is the key
    // section, one key entry per address.
    if (!load_index_values(payload, addrs)) return std::unexpected(detail::sstable_corruption());
    size_t offset = 0;
    for (size_t i = 0; offset < payload.size(); ++i) {
      const std::optional<detail::KeyEntry> entry = detail::decode_key_entry(payload, offset);
      // Keys are prefix-coded against the previous key, which carries over from one index block to
      // the next. More keys than addresses, or a keep longer than the previous key, is corruption.
      if (!entry || i >= addrs.size() || entry->keep > key.size()) {
        return std::unexpected(detail::sstable_corruption());
      }
      key.resize(entry->keep);
      key.insert(key.end(), entry->suffix.begin(), entry->suffix.end());
      blocks.push_back({key, addrs[i]});
    }
  }
}

}  // namespace

// The one block spans [0, data_len) and starts at ordinal 0.
SSTableIndex SSTableIndex::single_block(uint64_t data_len) { return SSTableIndex(Single{{0, data_len, 0}}); }

IoResult<SSTableIndex> SSTableIndex::load_v3(const SharedBytes& body, uint64_t fst_len) {
  if (fst_len > body.len()) return std::unexpected(detail::sstable_corruption());
  const size_t fst_end = static_cast<size_t>(fst_len);
  FstResult<Fst> fst = Fst::open(body.slice(0, fst_end));
  if (!fst) return std::unexpected(detail::sstable_corruption());
  SharedBytes rest = body.slice(fst_end, body.len());
  std::span<const uint8_t> cursor = rest.as_slice();
  const std::optional<uint64_t> metas_len = read_u64_le(cursor);
  // After the FST come a u64 metas length, the metas, and the address data up to the end.
  if (!metas_len || *metas_len > cursor.size()) return std::unexpected(detail::sstable_corruption());
  const size_t metas_end = 8 + static_cast<size_t>(*metas_len);
  BlockAddrStore store =
      QUORLIN_TRY(BlockAddrStore::open(rest.slice(8, metas_end), rest.slice(metas_end, rest.len())));
  return SSTableIndex(V3{std::move(*fst), std::move(store)});
}

IoResult<SSTableIndex> SSTableIndex::load_v2(SharedBytes index) {
  return SSTableIndex(V2{QUORLIN_TRY(decode_v2(std::move(index)))});
}

// Blocks are sorted by last key, so this binary search yields the first block whose last key is
// not less than key.
size_t SSTableIndex::v2_lower_bound(const V2& v2, std::span<const uint8_t> key) const {
  const auto it = std::ranges::lower_bound(v2.blocks, key, std::ranges::lexicographical_compare,
                                           [](const SSTableBlockMeta& b) { return std::span<const uint8_t>(b.last_key); });
  return static_cast<size_t>(it - v2.blocks.begin());
}

IoResult<std::optional<uint64_t>> SSTableIndex::locate(std::span<const uint8_t> key) const {
  using Found = std::optional<uint64_t>;
  if (std::holds_alternative<Single>(form_)) return Found(0);
  if (const V2* v2 = std::get_if<V2>(&form_)) {
    const size_t b = v2_lower_bound(*v2, key);
    // A key past every last key lies in no block.
    return b < v2->blocks.size() ? Found(b) : Found();
  }
  const FstResult<Found> found = std::get<V3>(form_).fst.find_lower_bound(key);
  if (!found) return std::unexpected(detail::sstable_corruption());
  return *found;
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(std::span<const uint8_t> key) const {
  const std::optional<uint64_t> b = QUORLIN_TRY(locate(key));
  return b ? get_block(*b) : std::optional<BlockAddr>();
}

IoResult<uint64_t> SSTableIndex::locate_with_ord(uint64_t k) const {
  if (std::holds_alternative<Single>(form_)) return 0;
  if (const V2* v2 = std::get_if<V2>(&form_)) {
    // The last block whose first ordinal is <= k; block 0 when there is none.
    const auto it = std::ranges::upper_bound(v2->blocks, k, std::less<>(),
                                             [](const SSTableBlockMeta& b) { return b.addr.first_ordinal; });
    return it == v2->blocks.begin() ? 0 : static_cast<uint64_t>(it - v2->blocks.begin()) - 1;
  }
  return std::get<V3>(form_).store.locate_with_ord(k);
}

std::optional<BlockAddr> SSTableIndex::get_block(uint64_t b) const {
  if (const Single* single = std::get_if<Single>(&form_)) return single->addr;
  if (const V2* v2 = std::get_if<V2>(&form_)) {
    return b < v2->blocks.size() ? std::optional<BlockAddr>(v2->blocks[b].addr) : std::nullopt;
  }
  return std::get<V3>(form_).store.get(b);
}

}  // namespace quorlin
