// LruCache<K, V>: a thread-safe least-recently-used cache of at most
// `capacity` entries, counting its hits and misses.
//
// get() returns a copy of the value (make V a cheap handle, such as a shared
// byte buffer) and makes the entry the most recently used; put() inserts or
// replaces an entry as the most recently used and, when the cache is full,
// evicts the least recently used one. Capacity 0 stores nothing: every get is
// a miss and takes no lock.
//
// Used by the document store reader's block cache (block start -> the
// decompressed block), where several search threads read at once.
// Thread-safe: one internal lock, held only for a lookup or an insertion;
// values are copied, and evicted values destroyed, outside it. The counters
// are atomic and may be read at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LruCache {
 public:
  // Precondition: capacity < 2^32 - 1.
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {
    QUORLIN_ASSERT_MSG(capacity < kNone, "LRU cache capacity too large");
  }
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The value under `key`, now the most recently used; counts a hit, or a
  // miss when absent.
  [[nodiscard]] std::optional<V> get(const K& key) {
    std::optional<V> found;
    if (capacity_ > 0) {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        move_to_front(it->second);
        found.emplace(nodes_[it->second].value);
      }
    }
    (found ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed);
    return found;
  }

  // Inserts or replaces the entry of `key` as the most recently used; when
  // the cache is full, the least recently used entry is evicted first.
  void put(K key, V value) {
    if (capacity_ == 0) return;
    std::optional<V> released;  // destroyed after the lock
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      Node& node = nodes_[it->second];
      released.emplace(std::exchange(node.value, std::move(value)));
      move_to_front(it->second);
      return;
    }
    uint32_t slot;
    if (nodes_.size() < capacity_) {
      slot = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(Node{std::move(key), std::move(value), kNone, kNone});
    } else {
      slot = tail_;
      unlink(slot);
      Node& node = nodes_[slot];
      index_.erase(node.key);
      released.emplace(std::exchange(node.value, std::move(value)));
      node.key = std::move(key);
    }
    push_front(slot);
    index_.emplace(nodes_[slot].key, slot);
  }

  // True when `key` is cached; changes neither the order nor the counters.
  [[nodiscard]] bool contains(const K& key) const {
    if (capacity_ == 0) return false;
    std::lock_guard lock(mutex_);
    return index_.contains(key);
  }

  std::size_t len() const {
    if (capacity_ == 0) return 0;
    std::lock_guard lock(mutex_);
    return index_.size();
  }
  std::size_t capacity() const { return capacity_; }
  uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Entries live in a vector linked by index, most recent first, so a full
  // cache reuses the evicted slot instead of allocating a list node.
  struct Node {
    K key;
    V value;
    uint32_t prev;
    uint32_t next;
  };

  void unlink(uint32_t slot) {
    Node& node = nodes_[slot];
    (node.prev == kNone ? head_ : nodes_[node.prev].next) = node.next;
    (node.next == kNone ? tail_ : nodes_[node.next].prev) = node.prev;
  }
  void push_front(uint32_t slot) {
    Node& node = nodes_[slot];
    node.prev = kNone;
    node.next = head_;
    (head_ == kNone ? tail_ : nodes_[head_].prev) = slot;
    head_ = slot;
  }
  void move_to_front(uint32_t slot) {
    if (slot == head_) return;
    unlink(slot);
    push_front(slot);
  }

  const std::size_t capacity_;
  // Lock order: a leaf lock, taken by no other code.
  mutable std::mutex mutex_;
  std::vector<Node> nodes_;                         // guarded by mutex_
  std::unordered_map<K, uint32_t, Hash, Eq> index_;  // guarded by mutex_
  uint32_t head_ = kNone;                           // guarded by mutex_; most recently used
  uint32_t tail_ = kNone;                           // guarded by mutex_; least recently used
  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
};

}  // namespace quorlin
