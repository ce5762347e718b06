// Sorted-string table writer: see sstable_writer.h for the layout.
#include "quorlin/sstable/sstable_writer.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/fst/fst_builder.h"
#include "quorlin/sstable/block_addr_store.h"

namespace quorlin {
namespace {

// Length of the shared prefix, e.g. "abc" and "abd" give 2.
size_t common_prefix_len(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + n, b.begin()).first - a.begin());
}

[[noreturn]] void keys_not_increasing(std::span<const uint8_t> previous, std::span<const uint8_t> key) {
  panic(fmt::format("Keys should be increasing. ([{}] > [{}])", fmt::join(previous, ", "), fmt::join(key, ", ")));
}

// Lets the FST builder write through the table's byte counter.
class DeltaFstSink final : public FstSink {
 public:
  explicit DeltaFstSink(DeltaWriter& delta) : delta_(&delta) {}
  IoResult<void> write(std::span<const uint8_t> bytes) override { return delta_->write(bytes); }
  // The table is flushed once, after its footer.
  IoResult<void> flush() override { return {}; }

 private:
  DeltaWriter* delta_;
};

}  // namespace

// Shortens left to a key that is still >= left and < right, so the index stores fewer bytes. The
// byte at the first difference is skipped, since raising it could reach right's byte. After it,
// the first byte below 0xFF is raised and the rest dropped, e.g. "abcde" against "abz": p is 2,
// 'd' becomes 'e', giving "abce". left stays whole when it is a prefix of right or all later bytes
// are 0xFF.
void shorten_index_key(std::vector<uint8_t>& left, std::span<const uint8_t> right) {
  QUORLIN_ASSERT_MSG(std::ranges::lexicographical_compare(left, right), "assertion failed: &left[..] < right");
  const size_t p = common_prefix_len(left, right);
  if (p == left.size()) return;
  for (size_t j = p + 1; j < left.size(); ++j) {
    if (left[j] != 0xFF) {
      ++left[j];
      left.resize(j + 1);
      return;
    }
  }
}

namespace detail {

SSTableWriterCore::SSTableWriterCore(ByteSink& sink) : delta_(sink) { previous_key_.reserve(50); }

void SSTableWriterCore::add_key(std::span<const uint8_t> key) {
  // A block starts when no key has been added since the last close; the previous block's index key
  // is then shortened against this first key.
  const bool block_starts = block_first_ordinal_ == num_keys_;
  if (block_starts && !blocks_.empty()) shorten_index_key(blocks_.back().last_key, key);
  const size_t keep = common_prefix_len(previous_key_, key);
  // close_block empties previous_key_, so each block's first key is stored in full with keep 0.
  const bool first_of_block = block_starts && previous_key_.empty();
  // Increasing means key extends the previous one or is larger at the first differing byte, e.g.
  // "ab" then "abc" passes, "abc" then "ab" panics.
  const bool increasing = first_of_block || (keep == previous_key_.size() && key.size() > keep) ||
                          (keep < previous_key_.size() && keep < key.size() && previous_key_[keep] < key[keep]);
  if (!increasing) keys_not_increasing(previous_key_, key);
  previous_key_.assign(key.begin(), key.end());
  delta_.write_key_entry(keep, key.subspan(keep));
  ++num_keys_;
}

IoResult<void> SSTableWriterCore::close_block() {
  const std::optional<BlockAddr> addr = QUORLIN_TRY(delta_.flush_block());
  if (!addr) return {};
  // The index entry takes the block's last key, which the next add_key may shorten once the
  // following block's first key is known.
  blocks_.push_back({previous_key_, {addr->start, addr->end, block_first_ordinal_}});
  block_first_ordinal_ = num_keys_;
  previous_key_.clear();
  return {};
}

IoResult<void> SSTableWriterCore::finish() {
  // The zero length ends the block stream, and the index begins right after it.
  const uint8_t end_marker[4] = {0, 0, 0, 0};
  QUORLIN_TRY(delta_.write(end_marker));
  const uint64_t index_offset = delta_.written();
  QUORLIN_TRY(write_index());
  std::vector<uint8_t> footer;
  append_u64_le(footer, index_offset);
  append_u64_le(footer, num_keys_);
  append_u32_le(footer, kSSTableVersion);
  QUORLIN_TRY(delta_.write(footer));
  return delta_.flush();
}

IoResult<void> SSTableWriterCore::write_index() {
  std::vector<uint8_t> bytes;
  // With fewer than two blocks only a zero FST length is written, which open_sstable reads as one
  // block spanning all data.
  if (blocks_.size() < 2) {
    append_u64_le(bytes, 0);
    return delta_.write(bytes);
  }
  DeltaFstSink fst_sink(delta_);
  const uint64_t fst_start = delta_.written();
  auto builder = FstBuilder::create(fst_sink);
  if (!builder) return std::unexpected(convert_fst_error(builder.error()));
  for (size_t i = 0; i < blocks_.size(); ++i) {
    // The FST maps each block's last key to its block number.
    auto inserted = builder->insert(blocks_[i].last_key, i);
    if (!inserted) return std::unexpected(convert_fst_error(inserted.error()));
  }
  if (auto finished = builder->finish(); !finished) return std::unexpected(convert_fst_error(finished.error()));
  const uint64_t fst_len = delta_.written() - fst_start;

  BlockAddrStoreWriter store;
  for (const BlockMeta& block : blocks_) store.write_block_meta(block.addr);
  store.flush_block();
  store.serialize(bytes);
  append_u64_le(bytes, fst_len);
  return delta_.write(bytes);
}

}  // namespace detail
}  // namespace quorlin
