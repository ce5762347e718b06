// DictionaryBuilder: the distinct values of one bytes or str column while a
// segment is built, each with its unordered id (first-seen order: 0, 1, 2 ...).
//
// Its table's keys and values live in the ColumnarWriter's shared arena, which
// every call receives. At serialization the values are sorted and the ids are
// turned into ordinals (dictionary_column.h).
//
// Thread-safety: none; belongs to one ColumnarWriter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/stacker/memory_arena.h"
#include "quorlin/stacker/shared_arena_hashmap.h"

namespace quorlin {

// Byte-wise order, a prefix before its extensions: negative, 0 or positive.
inline int compare_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    if (const int order = std::memcmp(a.data(), b.data(), common); order != 0) return order;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

class DictionaryBuilder {
 public:
  // A table of 4 slots.
  DictionaryBuilder() : table_(4) {}

  // The id of `value` (cut to its first 65535 bytes), a new one (the number
  // of values held before) when it was not there yet.
  uint32_t get_or_allocate_id(std::span<const uint8_t> value, MemoryArena& arena) {
    const auto next_id = static_cast<uint32_t>(table_.len());
    return table_.mutate_or_create<uint32_t>(value, arena,
                                             [next_id](std::optional<uint32_t> id) { return id ? *id : next_id; });
  }

  // One value and its id; `value` points into the arena.
  struct Entry {
    std::span<const uint8_t> value;
    uint32_t id;
  };
  // Every value with its id, sorted by value bytes (a prefix first).
  std::vector<Entry> sorted_entries(const MemoryArena& arena) const;

  size_t len() const { return table_.len(); }
  // The table's capacity x 8; the arena is counted by the writer.
  size_t mem_usage() const { return table_.mem_usage(); }

 private:
  SharedArenaHashMap table_;
};

}  // namespace quorlin
