// Inventory<T> and TrackedObject<T>: a registry of the objects of one kind
// that are still in use somewhere, without owning them.
//
// The index keeps one for its segment metas (the garbage collector spares the
// files of every segment a living meta names), the index reader one for its
// searcher generations, the segment updater one for its running merges (the
// writer waits until none is left). `track` registers a value and returns the
// first handle on it; the object lives while any copy of a handle lives, and
// the last copy to go deregisters it. `list` hands out new handles on the
// living objects; `wait_until_empty` blocks until none is left.
//
// Entries of dead objects are removed lazily: every operation first compacts
// the entry list when at least half of it is dead (length >= 2 x live count),
// so registration and release stay constant time on average.
//
// Thread-safety: every operation may run on any thread at any time. An
// Inventory is a cheap handle on shared state; copies reach the same
// registry, and each record keeps its registry alive, so handles may outlive
// the owner of the inventory. Handles may be copied and dropped on any thread;
// the thread that drops the last one of an object deregisters it. The one
// lock is held for list and counter edits only, never while a value is built
// or destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "quorlin/common/mutex.h"

namespace quorlin {

template <class T>
class Inventory;

namespace detail {

template <class T>
struct TrackedRecord;

template <class T>
struct InventoryItems {
  // One weak entry per registered object not yet compacted away; order is
  // not kept by compaction.
  std::vector<std::weak_ptr<const TrackedRecord<T>>> entries;
  // Outside track and release: the number of entries whose object lives.
  size_t live_count = 0;
};

template <class T>
struct InventoryState {
  Mutex<InventoryItems<T>> items;  // guards entries and live_count
  Condvar wakeup;                  // signalled to all on every change of live_count

  // Takes the lock and drops the entries of dead objects when at least half
  // of the list is dead. No operation panics while holding the lock, so a
  // poisoned flag can only come from a broken allocator and is ignored.
  MutexGuard<InventoryItems<T>> lock_items() {
    MutexGuard<InventoryItems<T>> guard = items.lock_ignoring_poison();
    auto& entries = guard->entries;
    if (!entries.empty() && entries.size() >= 2 * guard->live_count) {
      size_t i = 0;
      while (i < entries.size()) {
        if (entries[i].expired()) {
          entries[i] = std::move(entries.back());
          entries.pop_back();
        } else {
          ++i;
        }
      }
    }
    return guard;
  }
};

// The shared record of one tracked object. Its destructor is the release:
// it runs when the last handle goes away, deregisters the object under the
// lock, and only then (members are destroyed after the body, `inventory`
// before `value`) lets go of the inventory and the value.
template <class T>
struct TrackedRecord {
  TrackedRecord(T v, std::shared_ptr<InventoryState<T>> inv) : value(std::move(v)), inventory(std::move(inv)) {}
  TrackedRecord(const TrackedRecord&) = delete;
  TrackedRecord& operator=(const TrackedRecord&) = delete;
  ~TrackedRecord() {
    MutexGuard<InventoryItems<T>> guard = inventory->lock_items();
    --guard->live_count;
    inventory->wakeup.notify_all();
  }

  T value;
  std::shared_ptr<InventoryState<T>> inventory;
};

}  // namespace detail

// A shared handle on one registered object. Copies share the object; the
// value is immutable (a value with a mutable part keeps it behind its own
// synchronisation). The value lives as long as any copy of the handle.
template <class T>
class TrackedObject {
 public:
  const T& get() const { return record_->value; }
  const T& operator*() const { return record_->value; }
  const T* operator->() const { return &record_->value; }

  // The inventory the object is registered in.
  Inventory<T> inventory() const { return Inventory<T>(record_->inventory); }

  // Whether both handles are on the same object.
  bool same_object(const TrackedObject& other) const { return record_ == other.record_; }

 private:
  friend class Inventory<T>;
  explicit TrackedObject(std::shared_ptr<const detail::TrackedRecord<T>> record) : record_(std::move(record)) {}

  std::shared_ptr<const detail::TrackedRecord<T>> record_;  // never null
};

template <class T>
class Inventory {
 public:
  // A new, empty registry.
  Inventory() : state_(std::make_shared<detail::InventoryState<T>>()) {}

  // Registers `value` and returns the first handle on it. The record is
  // built before the lock is taken. Wakes every waiter.
  TrackedObject<T> track(T value) const {
    // make_shared on purpose: a dead record's memory stays with its weak
    // entry until compaction, as one block.
    auto record = std::make_shared<const detail::TrackedRecord<T>>(std::move(value), state_);
    {
      MutexGuard<detail::InventoryItems<T>> guard = state_->lock_items();
      guard->entries.emplace_back(record);
      ++guard->live_count;
      state_->wakeup.notify_all();
    }
    return TrackedObject<T>(std::move(record));
  }

  // A new handle on every living object, in entry order.
  std::vector<TrackedObject<T>> list() const {
    std::vector<TrackedObject<T>> living;
    MutexGuard<detail::InventoryItems<T>> guard = state_->lock_items();
    living.reserve(guard->live_count);
    for (const auto& entry : guard->entries) {
      if (auto record = entry.lock()) living.push_back(TrackedObject<T>(std::move(record)));
    }
    return living;
  }

  // Blocks until no registered object lives; returns at once when none does.
  // Spurious and unrelated wakeups are absorbed by re-checking the count.
  void wait_until_empty() const {
    MutexGuard<detail::InventoryItems<T>> guard = state_->lock_items();
    state_->wakeup.wait(guard, [](const detail::InventoryItems<T>& items) { return items.live_count == 0; });
  }

  // The number of living objects.
  size_t live_count() const { return state_->lock_items()->live_count; }

  // The entries left after the compaction test of the next lock.
  size_t entry_count_for_test() const { return state_->lock_items()->entries.size(); }

  // Whether both handles reach the same registry.
  bool same_inventory(const Inventory& other) const { return state_ == other.state_; }

 private:
  friend class TrackedObject<T>;
  explicit Inventory(std::shared_ptr<detail::InventoryState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::InventoryState<T>> state_;  // never null
};

}  // namespace quorlin
