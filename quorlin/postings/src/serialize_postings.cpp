#include "quorlin/postings/serialize_postings.h"

#include <algorithm>
#include <cstring>

#include "quorlin/common/panic.h"

namespace quorlin {

namespace {

uint32_t read_u32_be(std::span<const uint8_t> bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

bool value_bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t common = std::min(a.size(), b.size());
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  return order != 0 ? order < 0 : a.size() < b.size();
}

// The first 8 value bytes as a big-endian number, zero-padded. Unequal
// prefixes order as the value bytes do (a shorter value pads with zeros,
// below any byte of a longer one that differs); equal prefixes leave the
// order to the whole bytes.
uint64_t value_prefix(std::span<const uint8_t> bytes) {
  uint64_t prefix = 0;
  const size_t n = std::min<size_t>(bytes.size(), 8);
  for (size_t i = 0; i < n; ++i) prefix |= uint64_t{bytes[i]} << (56 - 8 * i);
  return prefix;
}

struct SortKey {
  uint64_t field_and_path;
  uint64_t prefix;
  uint32_t index;  // into the unsorted entries
};

}  // namespace

std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx, const Schema& schema,
                                           std::span<const uint32_t> unordered_to_ordered) {
  std::vector<TermEntry> entries;
  entries.reserve(ctx.term_index.len());
  // Slots are walked in order, their key records lie anywhere in the arena:
  // fetch the record kRecordAhead slots on.
  constexpr size_t kRecordAhead = 16;
  const MemoryArena& key_arena = ctx.term_index.arena();
  const std::span<const SharedArenaHashMap::Slot> slots = ctx.term_index.table().slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i + kRecordAhead < slots.size() && slots[i + kRecordAhead].key_addr != kNullAddr) {
      __builtin_prefetch(key_arena.data(slots[i + kRecordAhead].key_addr));
    }
    const ArenaAddr record = slots[i].key_addr;
    if (record == kNullAddr) continue;
    const uint16_t len = key_arena.read<uint16_t>(record);
    const std::span<const uint8_t> key = key_arena.slice(record + 2, len);
    QUORLIN_ASSERT(key.size() >= kTermHeaderLen);
    const Field field(read_u32_be(key));
    TermEntry entry{.value_bytes = key.subspan(kTermHeaderLen), .field = field, .recorder_addr = record + 2 + len};
    if (schema.get_field_entry(field).field_type.kind() == FieldTypeKind::JsonObject) {
      QUORLIN_ASSERT(key.size() >= kTermHeaderLen + 4);
      const uint32_t unordered = read_u32_be(key.subspan(kTermHeaderLen));
      QUORLIN_ASSERT(unordered < unordered_to_ordered.size());
      entry.path_id = unordered_to_ordered[unordered];
      entry.value_bytes = key.subspan(kTermHeaderLen + 4);
    }
    entries.push_back(entry);
  }
  // The terms' bytes lie scattered over the arena: comparing them directly
  // costs cache misses at every step of the sort. The sort runs on compact
  // keys instead, whose first 8 value bytes decide nearly every comparison.
  std::vector<SortKey> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const TermEntry& entry = entries[i];
    keys.push_back({(uint64_t{entry.field.field_id()} << 32) | entry.path_id, value_prefix(entry.value_bytes),
                    static_cast<uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.field_and_path != b.field_and_path) return a.field_and_path < b.field_and_path;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return value_bytes_less(entries[a.index].value_bytes, entries[b.index].value_bytes);
  });
  std::vector<TermEntry> sorted;
  sorted.reserve(entries.size());
  for (const SortKey& key : keys) sorted.push_back(entries[key.index]);
  return sorted;
}

Result<void> serialize_postings(const IndexingContext& ctx, const Schema& schema, const PerFieldPostingsWriter& writers,
                                OldToNewDocIds old_to_new, const FieldNormReaders& fieldnorm_readers,
                                InvertedIndexSerializer& serializer) {
  const PathToUnorderedId::OrderedPaths paths = ctx.path_to_unordered_id.ordered_paths();
  const std::vector<TermEntry> entries = sorted_term_entries(ctx, schema, paths.unordered_to_ordered);
  const std::span<const TermEntry> all(entries);
  for (size_t begin = 0; begin < all.size();) {
    const Field field = all[begin].field;
    size_t end = begin + 1;
    while (end < all.size() && all[end].field == field) ++end;

    std::optional<FieldNormReader> fieldnorm_reader;
    if (const std::optional<FileSlice> slice = fieldnorm_readers.open_read(field)) {
      fieldnorm_reader = QUORLIN_TRY(FieldNormReader::open(*slice));
    }
    const PostingsWriter& writer = writers.get_for_field(field);
    FieldSerializer field_serializer =
        QUORLIN_TRY(serializer.new_field(field, writer.total_num_tokens(), std::move(fieldnorm_reader)));
    QUORLIN_TRY(writer.serialize(all.subspan(begin, end - begin), paths.paths, old_to_new, ctx, field_serializer));
    QUORLIN_TRY(std::move(field_serializer).close());
    begin = end;
  }
  return {};
}

}  // namespace quorlin
