/*
 * An open-addressed table whose slots each hold a key's hash and the arena address of its key
 * record, while the key bytes and the value live in a MemoryArena passed to every call. Lookup and
 * growth both probe linearly, starting one slot past the hash's bucket, so both walk the same
 * sequence for a given key. Growth doubles the table and reinserts slots by their stored hash,
 * reading nothing from the arena.
 */
#include "quorlin/stacker/shared_arena_hashmap.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>
#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin {

namespace detail {

SlotArray::SlotArray(size_t size) : size_(size) {
  // Large tables go into a huge-page region, which holds raw bytes, so an empty slot is
  // constructed in each element.
  if (size * sizeof(ArenaHashMapSlot) >= kHugeBytes) {
    region_ = map_huge_region(size * sizeof(ArenaHashMapSlot));
    data_ = reinterpret_cast<ArenaHashMapSlot*>(region_.get());
    std::uninitialized_fill_n(data_, size, ArenaHashMapSlot{});
  } else {
    heap_.resize(size);
    data_ = heap_.data();
  }
}

}  // namespace detail

SharedArenaHashMap::SharedArenaHashMap(size_t capacity) {
  QUORLIN_ASSERT_MSG(capacity >= 2 && std::has_single_bit(capacity),
                     "the capacity of an arena hash map must be a power of two of at least 2");
  table_ = detail::SlotArray(capacity);
  mask_ = static_cast<uint32_t>(capacity - 1);
}

std::optional<ArenaAddr> SharedArenaHashMap::value_addr(std::span<const uint8_t> key,
                                                        const MemoryArena& arena) const {
  // No stored key is longer; the probe would end at an empty slot anyway.
  if (key.size() > kMaxKeyLen) return std::nullopt;
  const uint32_t hash = murmurhash2(key);
  for (uint32_t bucket = hash;;) {
    // With mask 7 and hash 13, the first slot read is (13 + 1) & 7 = 6.
    bucket = (bucket + 1) & mask_;
    const Slot slot = table_[bucket];
    if (slot.key_addr == kNullAddr) return std::nullopt;
    // A match returns the address just past the two leading bytes and the key, which is where the
    // value starts.
    if (slot.hash == hash && key_matches(arena, slot.key_addr, key))
      return slot.key_addr + 2 + static_cast<uint32_t>(key.size());
  }
}

void SharedArenaHashMap::grow() {
  const size_t new_capacity = std::max<size_t>(8, table_.size() * 2);
  const detail::SlotArray old = std::exchange(table_, detail::SlotArray(new_capacity));
  mask_ = static_cast<uint32_t>(new_capacity - 1);
  for (const Slot& slot : std::span<const Slot>(old.data(), old.size())) {
    if (slot.key_addr == kNullAddr) continue;
    uint32_t bucket = slot.hash;
    // No key compare is needed here, because the stored keys are already distinct, so the first
    // empty slot is the right one.
    do {
      bucket = (bucket + 1) & mask_;
    } while (table_[bucket].key_addr != kNullAddr);
    table_[bucket] = slot;
  }
}

}  // namespace quorlin
