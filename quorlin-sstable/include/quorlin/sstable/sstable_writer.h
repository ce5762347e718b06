// SSTableWriter: writes a sorted-string table, an immutable map from byte
// keys given in strictly increasing order to values of one kind (byte ranges
// for the column directory, none for dictionaries).
//
// Table layout (integers little-endian):
//   blocks        the blocks in key order (delta_writer.h)
//   u32 0         end marker
//   index         fewer than 2 blocks: u64 0; else FST (index key of each
//                 block -> block ordinal), block address store
//                 (block_addr_store.h), u64 FST length
//   footer (20)   u64 index offset, u64 key count, u32 version 3
// A block is closed by the insert that takes its key entries past 4000
// bytes. A block's index key is its last key, shortened to the shortest
// key below the next block's first key.
//
// The sink is borrowed and must outlive the writer. One thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/sstable/block_addr.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/sstable/delta_writer.h"

namespace quorlin {

inline constexpr size_t kSSTableBlockLen = 4000;
inline constexpr uint32_t kSSTableVersion = 3;
inline constexpr size_t kSSTableFooterLen = 20;

// Shortens `left`, the last key of a block, against `right`, the first key of
// the next: keeps the common prefix and the first differing byte, then raises
// the first following byte that is not 0xFF and cuts after it. The result k
// satisfies left <= k < right. Precondition: left < right (panics
// "assertion failed: &left[..] < right").
void shorten_index_key(std::vector<uint8_t>& left, std::span<const uint8_t> right);

namespace detail {

// Everything of the writer but the value kind.
class SSTableWriterCore {
 public:
  explicit SSTableWriterCore(ByteSink& sink);

  // Adds a key's entry to the current block. Precondition: the key is above
  // the previous one (panics with the order messages otherwise).
  void add_key(std::span<const uint8_t> key);
  bool block_full() const { return delta_.key_buffer_len() > kSSTableBlockLen; }
  bool block_empty() const { return delta_.key_buffer_len() == 0; }
  std::vector<uint8_t>& value_block() { return delta_.value_block(); }
  // Writes the current block (values block filled) and records its meta.
  [[nodiscard]] IoResult<void> close_block();
  // Writes the end marker, the index and the footer, then flushes. Call
  // after the last close_block.
  [[nodiscard]] IoResult<void> finish();
  uint64_t num_keys() const { return num_keys_; }

 private:
  struct BlockMeta {
    std::vector<uint8_t> last_key;  // the index key once shortened
    BlockAddr addr;
  };
  [[nodiscard]] IoResult<void> write_index();

  std::vector<uint8_t> previous_key_;
  std::vector<BlockMeta> blocks_;
  DeltaWriter delta_;
  uint64_t num_keys_ = 0;
  uint64_t block_first_ordinal_ = 0;
};

}  // namespace detail

// ValueWriter: RangeValueWriter (value_range.h) or VoidValueWriter
// (value_void.h).
template <class ValueWriter>
class SSTableWriter {
 public:
  using Value = typename ValueWriter::Value;

  explicit SSTableWriter(ByteSink& sink) : core_(sink) {}

  // Adds one key and its value. Preconditions: keys strictly increase (the
  // empty key only first); range values are contiguous within a block. Errors:
  // the sink's or zstd's, when the insert closes a block; the table is then
  // incomplete.
  [[nodiscard]] IoResult<void> insert(std::span<const uint8_t> key, const Value& value) {
    core_.add_key(key);
    values_.write(value);
    if (core_.block_full()) return close_block();
    return {};
  }
  [[nodiscard]] IoResult<void> insert(std::string_view key, const Value& value) {
    return insert(as_bytes(key), value);
  }
  // Keys of a valueless table.
  [[nodiscard]] IoResult<void> insert(std::span<const uint8_t> key)
    requires std::same_as<Value, std::monostate>
  {
    return insert(key, Value{});
  }
  [[nodiscard]] IoResult<void> insert(std::string_view key)
    requires std::same_as<Value, std::monostate>
  {
    return insert(as_bytes(key), Value{});
  }

  // Writes the last block, the end marker, the index and the footer, and
  // flushes the sink. Call once. Errors: the sink's or zstd's.
  [[nodiscard]] IoResult<void> finish() {
    if (!core_.block_empty()) QUORLIN_TRY(close_block());
    return core_.finish();
  }

  uint64_t num_keys() const { return core_.num_keys(); }

 private:
  static std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }
  [[nodiscard]] IoResult<void> close_block() {
    values_.serialize_block(core_.value_block());
    return core_.close_block();
  }

  detail::SSTableWriterCore core_;
  ValueWriter values_;
};

}  // namespace quorlin
