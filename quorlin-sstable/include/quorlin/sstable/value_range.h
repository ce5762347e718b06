// Byte-range values of a sorted-string table: the column directory of a
// columnar file maps each column key to the column's byte range.
//
// Values block: LEB128 count c (keys of the block + 1), then LEB128 of the
// first offset and c − 1 LEB128 increments; range i = [offset i, offset i+1).
// Within a block each range must start where the previous one ended.
// Writer and reader are used by one thread each.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/sstable/leb128.h"

namespace quorlin {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ByteRange& r) {
  return os << r.start << ".." << r.end;
}

class RangeValueWriter {
 public:
  using Value = ByteRange;

  // Records one range. Precondition: within a block a range starts where the
  // previous one ended (panics with an equality assertion otherwise).
  void write(const ByteRange& range);
  // Appends the values block of the block's ranges to `out` and forgets them.
  void serialize_block(std::vector<uint8_t>& out);

 private:
  std::vector<uint64_t> offsets_;
};

class RangeValueReader {
 public:
  using Value = ByteRange;

  // Decodes the values block at the front of `block`; returns the bytes it
  // took, or none when the block is malformed (a count larger than the bytes
  // could hold, a value running past the block).
  std::optional<size_t> load(std::span<const uint8_t> block);
  size_t num_values() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  // Precondition: i < num_values().
  ByteRange value(size_t i) const { return {offsets_[i], offsets_[i + 1]}; }

 private:
  std::vector<uint64_t> offsets_;
};

inline void RangeValueWriter::write(const ByteRange& range) {
  if (offsets_.empty()) {
    offsets_.push_back(range.start);
  } else if (offsets_.back() != range.start) {
    panic("assertion `left == right` failed\n  left: " + std::to_string(offsets_.back()) +
          "\n right: " + std::to_string(range.start));
  }
  offsets_.push_back(range.end);
}

inline void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) {
  if (offsets_.empty()) return;
  write_leb128(offsets_.size(), out);
  write_leb128(offsets_[0], out);
  for (size_t i = 1; i < offsets_.size(); ++i) write_leb128(offsets_[i] - offsets_[i - 1], out);
  offsets_.clear();
}

inline std::optional<size_t> RangeValueReader::load(std::span<const uint8_t> block) {
  offsets_.clear();
  std::span<const uint8_t> cursor = block;
  const std::optional<uint64_t> count = read_leb128(cursor);
  // Every offset takes at least one byte: a larger count is damage, and
  // refusing it bounds the allocation by the block size.
  if (!count || *count > cursor.size()) return std::nullopt;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    const std::optional<uint64_t> delta = read_leb128(cursor);
    if (!delta) return std::nullopt;
    offset = i == 0 ? *delta : offset + *delta;
    offsets_.push_back(offset);
  }
  return block.size() - cursor.size();
}

}  // namespace quorlin
