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

// What the sort moves: compact, and enough to rebuild the TermEntry without
// touching the key record again.
struct SortKey {
  uint64_t field_and_path;
  uint64_t prefix;
  ArenaAddr record;      // the key record
  uint16_t key_len;      // its key length
  uint16_t value_start;  // where the value bytes start in the key
};
static_assert(sizeof(SortKey) == 24);

std::span<const uint8_t> key_value_bytes(const MemoryArena& key_arena, const SortKey& k) {
  return key_arena.slice(k.record + 2 + k.value_start, k.key_len - k.value_start);
}

TermEntry term_entry(const MemoryArena& key_arena, const SortKey& k) {
  return {.value_bytes = key_value_bytes(key_arena, k),
          .field = Field(static_cast<uint32_t>(k.field_and_path >> 32)),
          .path_id = static_cast<uint32_t>(k.field_and_path),
          .recorder_addr = k.record + 2 + k.key_len};
}

// serialize_postings hands a field's terms to its writer this many at a
// time, from one reused buffer: all terms as entries at once were a fresh
// array of 32 bytes per term, written once and read once, whose page faults
// and cache misses cost as much as sorting the terms.
constexpr size_t kEntryChunk = 4096;

// The keys of every term of the table, sorted as sorted_term_entries
// returns them.
std::vector<SortKey> sorted_keys(const IndexingContext& ctx, const Schema& schema,
                                 std::span<const uint32_t> unordered_to_ordered) {
  const MemoryArena& key_arena = ctx.term_index.arena();
  const std::span<const SharedArenaHashMap::Slot> slots = ctx.term_index.table().slots();
  // The key records of terms lie anywhere in the arena: everything the sort
  // and the entries need is read from a record once, into a compact key
  // (an intermediate array of entries, gathered again in sorted order, cost
  // a cache miss per term on top). Slots are walked in order with the
  // record fetched kRecordAhead slots on.
  constexpr size_t kRecordAhead = 16;
  std::vector<SortKey> keys;
  keys.reserve(ctx.term_index.len());
  // Field kinds asked of the schema once per run of one field.
  uint32_t last_field_id = UINT32_MAX;
  bool last_is_json = false;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i + kRecordAhead < slots.size() && slots[i + kRecordAhead].key_addr != kNullAddr) {
      __builtin_prefetch(key_arena.data(slots[i + kRecordAhead].key_addr));
    }
    const ArenaAddr record = slots[i].key_addr;
    if (record == kNullAddr) continue;
    const uint16_t len = key_arena.read<uint16_t>(record);
    const std::span<const uint8_t> key = key_arena.slice(record + 2, len);
    QUORLIN_ASSERT(key.size() >= kTermHeaderLen);
    const uint32_t field_id = read_u32_be(key);
    if (field_id != last_field_id) {
      last_is_json = schema.get_field_entry(Field(field_id)).field_type.kind() == FieldTypeKind::JsonObject;
      last_field_id = field_id;
    }
    uint32_t path_id = 0;
    uint16_t value_start = kTermHeaderLen;
    if (last_is_json) {
      QUORLIN_ASSERT(key.size() >= kTermHeaderLen + 4);
      const uint32_t unordered = read_u32_be(key.subspan(kTermHeaderLen));
      QUORLIN_ASSERT(unordered < unordered_to_ordered.size());
      path_id = unordered_to_ordered[unordered];
      value_start = kTermHeaderLen + 4;
    }
    keys.push_back({(uint64_t{field_id} << 32) | path_id, value_prefix(key.subspan(value_start)), record, len,
                    value_start});
  }
  auto value_bytes = [&](const SortKey& k) { return key_value_bytes(key_arena, k); };
  // Comparing the scattered term bytes directly would cost cache misses at
  // every step of the sort; the first 8 value bytes decide nearly every
  // comparison.
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.field_and_path != b.field_and_path) return a.field_and_path < b.field_and_path;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return value_bytes_less(value_bytes(a), value_bytes(b));
  });
  return keys;
}

}  // namespace

std::vector<TermEntry> sorted_term_entries(const IndexingContext& ctx, const Schema& schema,
                                           std::span<const uint32_t> unordered_to_ordered) {
  const std::vector<SortKey> keys = sorted_keys(ctx, schema, unordered_to_ordered);
  std::vector<TermEntry> sorted;
  sorted.reserve(keys.size());
  for (const SortKey& k : keys) sorted.push_back(term_entry(ctx.term_index.arena(), k));
  return sorted;
}

Result<void> serialize_postings(const IndexingContext& ctx, const Schema& schema, const PerFieldPostingsWriter& writers,
                                OldToNewDocIds old_to_new, const FieldNormReaders& fieldnorm_readers,
                                InvertedIndexSerializer& serializer) {
  const PathToUnorderedId::OrderedPaths paths = ctx.path_to_unordered_id.ordered_paths();
  const std::vector<SortKey> keys = sorted_keys(ctx, schema, paths.unordered_to_ordered);
  const MemoryArena& key_arena = ctx.term_index.arena();
  const auto field_of = [](const SortKey& k) { return static_cast<uint32_t>(k.field_and_path >> 32); };
  std::vector<TermEntry> chunk;
  chunk.reserve(std::min(keys.size(), kEntryChunk));
  for (size_t begin = 0; begin < keys.size();) {
    const Field field(field_of(keys[begin]));
    size_t end = begin + 1;
    while (end < keys.size() && field_of(keys[end]) == field.field_id()) ++end;

    std::optional<FieldNormReader> fieldnorm_reader;
    if (const std::optional<FileSlice> slice = fieldnorm_readers.open_read(field)) {
      fieldnorm_reader = QUORLIN_TRY(FieldNormReader::open(*slice));
    }
    const PostingsWriter& writer = writers.get_for_field(field);
    FieldSerializer field_serializer =
        QUORLIN_TRY(serializer.new_field(field, writer.total_num_tokens(), std::move(fieldnorm_reader)));
    // Consecutive runs of one field's terms replay as the whole run would.
    for (size_t at = begin; at < end;) {
      const size_t stop = std::min(end, at + kEntryChunk);
      chunk.clear();
      for (; at < stop; ++at) chunk.push_back(term_entry(key_arena, keys[at]));
      QUORLIN_TRY(writer.serialize(chunk, paths.paths, old_to_new, ctx, field_serializer));
    }
    QUORLIN_TRY(std::move(field_serializer).close());
    begin = end;
  }
  return {};
}

}  // namespace quorlin
