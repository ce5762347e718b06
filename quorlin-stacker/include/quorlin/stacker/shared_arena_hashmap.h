// SharedArenaHashMap: an open-addressing table whose keys and values live in a
// MemoryArena the caller passes in.
//
// The segment's term table (term bytes -> recorder) and the fast-field column
// tables and dictionaries are built on it. The table itself is only a vector of
// 8-byte slots {key record address, hash}; each key is one arena record:
//
//   u16 key length (little-endian) | key bytes | value (sizeof(V) bytes)
//
// Keys are cut to their first 65535 bytes. A value has one fixed type V per
// table, a trivially copyable struct whose fields are packed without padding.
// Probing is linear from (hash + 1) & mask; the table doubles (to at least 8
// slots) whenever it is half full, before a key is looked up, so it is never
// more than half full. Slots keep the full hash: most probes never read the
// arena, and growing never re-reads or re-hashes a key.
//
// The same arena must be passed to every call on one table. Thread-safety:
// none; a table and its arena belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/stacker/huge_region.h"
#include "quorlin/stacker/memory_arena.h"
#include "quorlin/stacker/murmurhash2.h"

namespace quorlin {

// One stored key, as iteration yields it. `key` points into the arena and stays
// valid as long as the arena lives.
struct ArenaHashMapEntry {
  std::span<const uint8_t> key;
  ArenaAddr value_addr;
};

struct ArenaHashMapSlot {
  ArenaAddr key_addr = kNullAddr;  // kNullAddr: empty
  uint32_t hash = 0;
};

namespace detail {

// The slots of one table, all empty at first. A table of 2 MiB or more lies
// in a huge-page region: its slots are probed at random, and with 4 KiB
// pages nearly every probe of a large table also missed the TLB, which
// stalled even the look-ahead's prefetches (a prefetch waits for its page
// walk). Smaller tables, such as the many column tables, stay on the heap.
class SlotArray {
 public:
  static constexpr size_t kHugeBytes = kHugeRegionUnit;

  SlotArray() = default;
  explicit SlotArray(size_t size);
  SlotArray(SlotArray&& other) noexcept
      : region_(std::move(other.region_)),
        heap_(std::move(other.heap_)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  SlotArray& operator=(SlotArray&& other) noexcept {
    region_ = std::move(other.region_);
    heap_ = std::move(other.heap_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  ArenaHashMapSlot& operator[](size_t i) { return data_[i]; }
  const ArenaHashMapSlot& operator[](size_t i) const { return data_[i]; }
  ArenaHashMapSlot* data() { return data_; }
  const ArenaHashMapSlot* data() const { return data_; }
  size_t size() const { return size_; }
  // True when the slots lie in a huge-page region.
  bool in_huge_region() const { return region_ != nullptr; }

 private:
  HugeRegion region_;
  std::vector<ArenaHashMapSlot> heap_;
  ArenaHashMapSlot* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace detail

class SharedArenaHashMap {
 public:
  static constexpr size_t kMaxKeyLen = 65535;
  static constexpr size_t kSlotBytes = 8;

  using Slot = ArenaHashMapSlot;
  static_assert(sizeof(Slot) == kSlotBytes);

  // A table of `capacity` empty slots. Precondition: capacity is a power of two
  // of at least 2 (a single slot would be full after one key and a lookup of
  // another key would never end).
  explicit SharedArenaHashMap(size_t capacity = 4);

  SharedArenaHashMap(SharedArenaHashMap&&) noexcept = default;
  SharedArenaHashMap& operator=(SharedArenaHashMap&&) noexcept = default;
  SharedArenaHashMap(const SharedArenaHashMap&) = delete;
  SharedArenaHashMap& operator=(const SharedArenaHashMap&) = delete;

  // Finds the key (cut to 65535 bytes) and replaces its value by
  // updater(std::optional<V>(value)), or stores updater(std::nullopt) as the
  // value of a new key. Returns the value now stored. The updater runs before a
  // new key's record is allocated; it may allocate in any arena, including
  // `arena`, but must not call this table.
  template <class V, class F>
  V mutate_or_create(std::span<const uint8_t> key, MemoryArena& arena, F&& updater) {
    if (key.size() > kMaxKeyLen) key = key.first(kMaxKeyLen);
    return mutate_or_create_hashed<V>(key, murmurhash2(key), arena, std::forward<F>(updater));
  }
  template <class V, class F>
  V mutate_or_create(std::string_view key, MemoryArena& arena, F&& updater) {
    return mutate_or_create<V>(key_bytes(key), arena, std::forward<F>(updater));
  }

  // The hash the table uses for `key` (cut to 65535 bytes), for callers that
  // look ahead: hash a key early, prefetch, then mutate_or_create_hashed.
  static uint32_t hash_of(std::span<const uint8_t> key) {
    return murmurhash2(key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key);
  }

  // mutate_or_create with the key's hash already computed. Precondition:
  // key.size() <= 65535 and hash == hash_of(key).
  template <class V, class F>
  V mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, MemoryArena& arena, F&& updater);

  // Finds the key, or stores it with a value of `value_len` zero bytes.
  // Returns the value's address and whether the key was there before; the
  // caller reads and writes the value in place (for values whose update
  // should not travel through a copy). Preconditions as for
  // mutate_or_create_hashed; every key of a table has the same value_len.
  struct Lookup {
    ArenaAddr value_addr;
    bool found;
  };
  // `likely` may name a key record of this table that probably holds the
  // key (one likely_record gave, even before the table grew): when it
  // does, the lookup ends there without probing. kNullAddr: no guess.
  Lookup find_or_insert_hashed(std::span<const uint8_t> key, uint32_t hash, MemoryArena& arena, uint32_t value_len,
                               ArenaAddr likely = kNullAddr) {
    if (len_ * 2 >= table_.size()) grow();
    // A key has one record, so a record holding it is the one a probe finds.
    if (likely != kNullAddr && key_matches(arena, likely, key)) return {value_addr_of(likely, key), true};
    const Probe at = probe(key, hash, arena);
    if (at.found) return {value_addr_of(at.key_addr, key), true};
    return {insert_key(at.bucket, key, hash, arena, value_len), false};
  }

  // Hints for a lookup of `hash` a few keys later: they change nothing, and
  // a lookup after the table grew is only slower. A probe of a table much
  // larger than the cache costs a miss on the slot, one on the key record
  // and one on whatever the value points to; overlapping them with the work
  // on earlier keys took about a quarter off the time of text indexing
  // (74.5 MB of English text, 2^19 slots and more).
  void prefetch_slot(uint32_t hash) const { __builtin_prefetch(&table_[(hash + 1) & mask_]); }
  // The key record in the first slot probed for `hash` when that slot holds
  // the same hash (a likely match, not a checked one), or kNullAddr.
  ArenaAddr likely_record(uint32_t hash) const {
    const Slot slot = table_[(hash + 1) & mask_];
    return slot.hash == hash ? slot.key_addr : kNullAddr;
  }

  // The value stored for the key, copied out, or nothing. The key is not cut,
  // so a key longer than 65535 bytes is never found.
  template <class V>
  std::optional<V> get(std::span<const uint8_t> key, const MemoryArena& arena) const {
    const std::optional<ArenaAddr> addr = value_addr(key, arena);
    if (!addr) return std::nullopt;
    return arena.read<V>(*addr);
  }
  template <class V>
  std::optional<V> get(std::string_view key, const MemoryArena& arena) const {
    return get<V>(key_bytes(key), arena);
  }

  // Arena address of the key's value, or nothing; same lookup as get.
  std::optional<ArenaAddr> value_addr(std::span<const uint8_t> key, const MemoryArena& arena) const;

  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  size_t capacity() const { return table_.size(); }
  // Capacity x 8 bytes: the slots only; the arena is counted by its owner.
  size_t mem_usage() const { return table_.size() * kSlotBytes; }

  // Iteration over the stored keys in slot order (which carries no meaning).
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ArenaHashMapEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ArenaHashMapEntry;

    Iterator() = default;
    ArenaHashMapEntry operator*() const {
      const ArenaAddr addr = slot_->key_addr;
      const uint16_t len = arena_->read<uint16_t>(addr);
      return {arena_->slice(addr + 2, len), addr + 2 + len};
    }
    Iterator& operator++() {
      ++slot_;
      skip_empty();
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iterator& other) const { return slot_ == other.slot_; }

   private:
    friend class SharedArenaHashMap;
    Iterator(const Slot* slot, const Slot* end, const MemoryArena* arena) : slot_(slot), end_(end), arena_(arena) {
      skip_empty();
    }
    void skip_empty() {
      while (slot_ != end_ && slot_->key_addr == kNullAddr) ++slot_;
    }
    const Slot* slot_ = nullptr;
    const Slot* end_ = nullptr;
    const MemoryArena* arena_ = nullptr;
  };
  struct Range {
    Iterator first;
    Iterator last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  // `arena` is the table's arena; the range is valid until the table changes.
  Range iter(const MemoryArena& arena) const {
    const Slot* begin = table_.data();
    const Slot* end = begin + table_.size();
    return {Iterator(begin, end, &arena), Iterator(end, end, &arena)};
  }

  // The slots themselves, for a caller that walks them in order and fetches
  // key records ahead of iteration; valid until the table changes.
  std::span<const Slot> slots() const { return {table_.data(), table_.size()}; }
  std::span<const Slot> slots_for_test() const { return slots(); }
  bool slots_in_huge_region_for_test() const { return table_.in_huge_region(); }

 private:
  // Doubles the table (at least 8 slots) and re-inserts every key by its
  // stored hash.
  void grow();

  // Where `key` is: its record, or the empty bucket where it goes.
  struct Probe {
    uint32_t bucket;
    ArenaAddr key_addr;
    bool found;
  };
  Probe probe(std::span<const uint8_t> key, uint32_t hash, const MemoryArena& arena) const {
    for (uint32_t bucket = hash;;) {
      bucket = (bucket + 1) & mask_;
      const Slot slot = table_[bucket];
      if (slot.key_addr == kNullAddr) return {bucket, kNullAddr, false};
      if (slot.hash == hash && key_matches(arena, slot.key_addr, key)) return {bucket, slot.key_addr, true};
    }
  }
  // Stores `key` with room for `value_len` bytes in the empty `bucket`;
  // returns the value's address.
  ArenaAddr insert_key(uint32_t bucket, std::span<const uint8_t> key, uint32_t hash, MemoryArena& arena,
                       uint32_t value_len) {
    const ArenaAddr record = arena.allocate(2 + key.size() + value_len);
    arena.write<uint16_t>(record, static_cast<uint16_t>(key.size()));
    arena.write_bytes(record + 2, key);
    table_[bucket] = {record, hash};
    ++len_;
    return value_addr_of(record, key);
  }
  static ArenaAddr value_addr_of(ArenaAddr key_addr, std::span<const uint8_t> key) {
    return key_addr + 2 + static_cast<uint32_t>(key.size());
  }

  static bool key_matches(const MemoryArena& arena, ArenaAddr key_addr, std::span<const uint8_t> key) {
    const uint8_t* record = arena.data(key_addr);
    uint16_t len;
    std::memcpy(&len, record, 2);
    return len == key.size() && same_bytes(record + 2, key.data(), key.size());
  }
  // memcmp(a, b, n) == 0 inline: most keys are short terms, and the call
  // was a tenth of the time of a lookup that found its key. Reads only
  // a[0, n) and b[0, n), with overlapping loads for the ends.
  static bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) {
        if (load_u64_le(a + i) != load_u64_le(b + i)) return false;
      }
      return load_u64_le(a + n - 8) == load_u64_le(b + n - 8);
    }
    if (n >= 4) return ((load_u32_le(a) ^ load_u32_le(b)) | (load_u32_le(a + n - 4) ^ load_u32_le(b + n - 4))) == 0;
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  detail::SlotArray table_;
  uint32_t mask_;
  size_t len_ = 0;
};

template <class V, class F>
V SharedArenaHashMap::mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, MemoryArena& arena,
                                              F&& updater) {
  static_assert(std::is_trivially_copyable_v<V>);
  static_assert(2 + kMaxKeyLen + sizeof(V) <= kArenaPageSize, "a key record must fit in one arena page");
  static_assert(std::is_invocable_r_v<V, F&, std::optional<V>>, "the updater maps std::optional<V> to V");
  if (len_ * 2 >= table_.size()) grow();
  const Probe at = probe(key, hash, arena);
  if (!at.found) {
    const V value = updater(std::optional<V>());
    arena.write<V>(insert_key(at.bucket, key, hash, arena, sizeof(V)), value);
    return value;
  }
  const ArenaAddr addr = value_addr_of(at.key_addr, key);
  const V value = updater(std::optional<V>(arena.read<V>(addr)));
  arena.write<V>(addr, value);
  return value;
}

}  // namespace quorlin
