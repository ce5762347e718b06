// SSTableDictionary: an opened sorted-string table (format in
// sstable_writer.h): lookups by key and by ordinal, and streams over key
// ranges.
//
// Opening reads the 20-byte footer and the index only; blocks are read when
// a lookup or a stream needs them. Every length, offset and width read from
// the table is checked, so a damaged table gives an IoError and never a read
// out of bounds: "SSTable corruption" (InvalidData) for bytes that break the
// format, "Unsuported sstable version, expected one of [2, 3], found N"
// (Other), and the block reader's errors.
// Immutable and cheap to copy (the parts are shared); thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/sstable/sstable_streamer.h"

namespace quorlin {

// ValueReader: RangeValueReader (value_range.h) or VoidValueReader
// (value_void.h), matching the writer's value kind.
template <class ValueReader>
class SSTableDictionary {
 public:
  using Value = typename ValueReader::Value;

  // Opens the table held by `table` (exactly its bytes). Errors: a table
  // shorter than its footer, an index offset past it, a version-3 index
  // shorter than 8 bytes or damaged, a version other than 2 or 3, read
  // errors of the slice.
  [[nodiscard]] static IoResult<SSTableDictionary> open(const FileSlice& table) {
    return SSTableDictionary(QUORLIN_TRY(detail::open_sstable(table)));
  }

  // Number of keys, from the footer.
  uint64_t num_terms() const { return parts_->num_terms; }
  const SSTableIndex& index() const { return parts_->index; }
  // The blocks and the end marker.
  const FileSlice& data() const { return parts_->data; }

  // A builder of streams over a key range (all keys unless bounded).
  SSTableStreamerBuilder<ValueReader> range() const { return SSTableStreamerBuilder<ValueReader>(parts_); }
  // A stream over every key.
  [[nodiscard]] IoResult<SSTableStreamer<ValueReader>> stream() const { return range().into_stream(); }

  // The value of `key`; none when it is not a key. Reads one block.
  [[nodiscard]] IoResult<std::optional<Value>> get(std::span<const uint8_t> key) const {
    SSTableStreamer<ValueReader> stream = QUORLIN_TRY(range().ge(key).le(key).into_stream());
    if (!QUORLIN_TRY(stream.advance())) return std::optional<Value>();
    return std::optional<Value>(stream.value());
  }
  // The ordinal of `key`; none when it is not a key. Reads one block.
  [[nodiscard]] IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const {
    SSTableStreamer<ValueReader> stream = QUORLIN_TRY(range().ge(key).le(key).into_stream());
    if (!QUORLIN_TRY(stream.advance())) return std::optional<uint64_t>();
    return std::optional<uint64_t>(stream.term_ord());
  }
  // The key of ordinal `ord`; none when ord >= num_terms(). Reads one block.
  // Errors: as streams, and a block that does not hold the ordinal.
  [[nodiscard]] IoResult<std::optional<std::vector<uint8_t>>> ord_to_term(uint64_t ord) const {
    using Key = std::vector<uint8_t>;
    if (ord >= num_terms()) return std::optional<Key>();
    detail::StreamSource source = QUORLIN_TRY(detail::block_of_ordinal(*parts_, ord));
    SSTableStreamer<ValueReader> stream(std::move(source), KeyBound::unbounded(), KeyBound::unbounded());
    while (QUORLIN_TRY(stream.advance())) {
      if (stream.term_ord() == ord) return std::optional<Key>(Key(stream.key().begin(), stream.key().end()));
      if (stream.term_ord() > ord) break;
    }
    return std::unexpected(detail::sstable_corruption_error());
  }

 private:
  explicit SSTableDictionary(std::shared_ptr<const detail::SSTableParts> parts) : parts_(std::move(parts)) {}

  std::shared_ptr<const detail::SSTableParts> parts_;
};

}  // namespace quorlin
