// ArenaHashMap: a SharedArenaHashMap together with an arena of its own that
// holds its key records.
//
// The segment's term table and the fast-field writer's six column tables are
// ArenaHashMaps; the growing data of their values (postings, operation logs)
// lives in a second arena owned elsewhere, which the updater writes into.
// Thread-safety: none; a map belongs to one segment writer on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "quorlin/stacker/memory_arena.h"
#include "quorlin/stacker/shared_arena_hashmap.h"

namespace quorlin {

class ArenaHashMap {
 public:
  // `capacity` empty slots (a power of two of at least 2) and an arena of one
  // empty page.
  explicit ArenaHashMap(size_t capacity = 4) : table_(capacity) {}

  // See SharedArenaHashMap::mutate_or_create: updater(std::optional<V>) -> V.
  template <class V, class F>
  V mutate_or_create(std::span<const uint8_t> key, F&& updater) {
    return table_.mutate_or_create<V>(key, arena_, std::forward<F>(updater));
  }
  template <class V, class F>
  V mutate_or_create(std::string_view key, F&& updater) {
    return table_.mutate_or_create<V>(key, arena_, std::forward<F>(updater));
  }

  // See SharedArenaHashMap: the same with the key's hash computed earlier
  // (hash_of), and the look-ahead hints.
  template <class V, class F>
  V mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, F&& updater) {
    return table_.mutate_or_create_hashed<V>(key, hash, arena_, std::forward<F>(updater));
  }
  // See SharedArenaHashMap::find_or_insert_hashed; value_bytes gives the
  // value's bytes for reading and writing in place.
  SharedArenaHashMap::Lookup find_or_insert_hashed(std::span<const uint8_t> key, uint32_t hash, uint32_t value_len,
                                                   ArenaAddr likely = kNullAddr) {
    return table_.find_or_insert_hashed(key, hash, arena_, value_len, likely);
  }
  uint8_t* value_bytes(ArenaAddr value_addr) { return arena_.data(value_addr); }
  static uint32_t hash_of(std::span<const uint8_t> key) { return SharedArenaHashMap::hash_of(key); }
  void prefetch_slot(uint32_t hash) const { table_.prefetch_slot(hash); }
  ArenaAddr likely_record(uint32_t hash) const { return table_.likely_record(hash); }

  template <class V>
  std::optional<V> get(std::span<const uint8_t> key) const {
    return table_.get<V>(key, arena_);
  }
  template <class V>
  std::optional<V> get(std::string_view key) const {
    return table_.get<V>(key, arena_);
  }
  std::optional<ArenaAddr> value_addr(std::span<const uint8_t> key) const { return table_.value_addr(key, arena_); }

  // Stored keys with their value addresses, in slot order; valid until the map changes.
  SharedArenaHashMap::Range iter() const { return table_.iter(arena_); }

  // The value stored at an address that iteration or value_addr gave.
  template <class V>
  V read_value(ArenaAddr value_addr) const {
    return arena_.read<V>(value_addr);
  }

  size_t len() const { return table_.len(); }
  bool is_empty() const { return table_.is_empty(); }
  size_t capacity() const { return table_.capacity(); }
  // Table capacity x 8 + arena pages x 1,048,576.
  size_t mem_usage() const { return table_.mem_usage() + arena_.mem_usage(); }

  const MemoryArena& arena() const { return arena_; }
  const SharedArenaHashMap& table() const { return table_; }

 private:
  SharedArenaHashMap table_;
  MemoryArena arena_;
};

}  // namespace quorlin
