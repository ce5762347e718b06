// DeltaReader: decodes the key entries and values of the blocks of a
// sorted-string table, one key after another (format in delta_writer.h).
//
// Damaged blocks (a values block that does not decode, a key header or
// suffix running past the block, more keys than values) are InvalidData
// "SSTable corruption"; nothing reads outside the block.
// One reader per stream; not thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/sstable/block_reader.h"

namespace quorlin {

namespace detail {

struct KeyEntry {
  uint64_t keep = 0;
  std::span<const uint8_t> suffix;
};

// Decodes the key entry at `offset` of `payload` and moves offset past it.
// None when the entry runs past the payload.
std::optional<KeyEntry> decode_key_entry(std::span<const uint8_t> payload, size_t& offset);
IoError sstable_corruption_error();

}  // namespace detail

template <class ValueReader>
class DeltaReader {
 public:
  using Value = typename ValueReader::Value;

  explicit DeltaReader(SharedBytes input) : block_reader_(std::move(input)) {}

  // Moves to the next key. False at the end of the table (or of the input).
  // Errors: those of BlockReader::read_block and damaged blocks.
  [[nodiscard]] IoResult<bool> advance() {
    std::span<const uint8_t> payload = block_reader_.payload();
    if (offset_ >= payload.size()) {
      if (!QUORLIN_TRY(block_reader_.read_block())) return false;
      payload = block_reader_.payload();
      const std::optional<size_t> values_len = values_.load(payload);
      if (!values_len) return std::unexpected(detail::sstable_corruption_error());
      offset_ = *values_len;
      index_ = 0;
      if (offset_ >= payload.size()) return false;
    } else {
      ++index_;
    }
    const std::optional<detail::KeyEntry> entry = detail::decode_key_entry(payload, offset_);
    if (!entry || index_ >= values_.num_values()) return std::unexpected(detail::sstable_corruption_error());
    entry_ = *entry;
    return true;
  }

  // Bytes the current key shares with the previous one.
  uint64_t common_prefix_len() const { return entry_.keep; }
  // The current key's bytes after that prefix; valid until the next advance.
  std::span<const uint8_t> suffix() const { return entry_.suffix; }
  Value value() const { return values_.value(index_); }

 private:
  BlockReader block_reader_;
  ValueReader values_;
  size_t offset_ = 0;
  size_t index_ = 0;
  detail::KeyEntry entry_;
};

}  // namespace quorlin
