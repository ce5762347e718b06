// WatchEventRouter: the subscribers of one watched file, and the broadcast
// that calls them.
//
// The router holds only weak references to subscription records: the
// WatchHandle returned by subscribe keeps its callback alive, and dropping
// the last handle ends the subscription (its entry is removed at the next
// broadcast). A broadcast calls the live callbacks one after another on a
// new "watch-callbacks" thread and reports through a FutureResult.
//
// Used by FileWatcher. Thread-safe: the list lock is held only to edit or
// copy the list, never while a callback runs, so a callback may subscribe or
// drop handles.
#pragma once

#include <memory>
#include <vector>

#include "quorlin/common/future_result.h"
#include "quorlin/common/mutex.h"
#include "quorlin/directory/watch.h"

namespace quorlin {

// What FutureResult::wait reports when a callback stopped its thread.
inline constexpr const char* kWatchCallbackPanickedText = "One of the callback panicked.";

class WatchEventRouter {
 public:
  WatchEventRouter() = default;
  WatchEventRouter(const WatchEventRouter&) = delete;
  WatchEventRouter& operator=(const WatchEventRouter&) = delete;

  // Subscribes `callback`; it stays subscribed while the returned handle (or
  // a copy of its record) lives.
  [[nodiscard]] WatchHandle subscribe(WatchCallback callback);

  // Drops dead entries, then calls every live callback in order on a new
  // thread "watch-callbacks". Result: success once they have all returned
  // (at once when there is none); SystemError "One of the callback
  // panicked." when a callback stopped that thread (the later ones are then
  // not called) or the thread could not be started. Removing a dead entry
  // moves the last entry into its place, so the order of survivors may
  // change. Panics when the list lock was poisoned.
  [[nodiscard]] FutureResult<void> broadcast();

  // Entries in the list, dead ones included (they go at the next broadcast).
  size_t num_entries_for_test();

 private:
  // Guards the list; a leaf lock, only ever taken for writing.
  RwLock<std::vector<std::weak_ptr<const WatchCallback>>> callbacks_;
};

}  // namespace quorlin
