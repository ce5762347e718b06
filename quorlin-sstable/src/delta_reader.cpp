/*
 * Decodes one prefix-coded key entry, as written by DeltaWriter::write_key_entry, from a block
 * payload.
 */
#include "quorlin/sstable/delta_reader.h"

#include "corruption.h"
#include "quorlin/sstable/leb128.h"

namespace quorlin::detail {

std::optional<KeyEntry> decode_key_entry(std::span<const uint8_t> payload, size_t& offset) {
  if (offset >= payload.size()) return std::nullopt;
  std::span<const uint8_t> cursor = payload.subspan(offset);
  const uint8_t header = cursor[0];
  cursor = cursor.subspan(1);
  KeyEntry entry;
  uint64_t add = 0;
  // 0x01 introduces LEB128 keep and add; any other header packs add in the high nibble and keep in
  // the low one, e.g. 0x32 is keep 2, add 3.
  if (header == 0x01) {
    const std::optional<uint64_t> keep = read_leb128(cursor);
    const std::optional<uint64_t> long_add = keep ? read_leb128(cursor) : std::nullopt;
    if (!long_add) return std::nullopt;
    entry.keep = *keep;
    add = *long_add;
  } else {
    entry.keep = header & 15;
    add = header >> 4;
  }
  if (add > cursor.size()) return std::nullopt;
  entry.suffix = cursor.first(static_cast<size_t>(add));
  // On success offset points just past the suffix; on any failure it is left unchanged.
  offset = payload.size() - cursor.size() + static_cast<size_t>(add);
  return entry;
}

IoError sstable_corruption_error() { return sstable_corruption(); }

}  // namespace quorlin::detail
