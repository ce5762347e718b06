#include "quorlin/directory/watch_event_router.h"

#include <utility>

#include "quorlin/common/thread.h"

namespace quorlin {
namespace {

constexpr std::string_view kPoisonedText = "The watch callback list was poisoned by a failed subscriber.";

}  // namespace

WatchHandle WatchEventRouter::subscribe(WatchCallback callback) {
  auto record = std::make_shared<const WatchCallback>(std::move(callback));
  callbacks_.write_or_panic(kPoisonedText)->push_back(record);
  return WatchHandle(std::move(record));
}

FutureResult<void> WatchEventRouter::broadcast() {
  std::vector<WatchCallback> live;
  {
    auto list = callbacks_.write_or_panic(kPoisonedText);
    size_t i = 0;
    while (i < list->size()) {
      if (std::shared_ptr<const WatchCallback> record = (*list)[i].lock()) {
        live.push_back(*record);
        ++i;
      } else {
        // Swap-remove, then look at the same position again.
        (*list)[i] = std::move(list->back());
        list->pop_back();
      }
    }
  }
  auto [future, sender] = FutureResult<void>::create(kWatchCallbackPanickedText);
  if (live.empty()) {
    (void)sender.send({});
    return std::move(future);
  }
  // A failed start destroys the closure, and with it the sender: the future
  // then reports the failure text. The thread is never joined.
  (void)spawn_thread("watch-callbacks", kDefaultStackSize,
                     [live = std::move(live), sender = std::move(sender)]() mutable {
                       for (const WatchCallback& callback : live) callback.call();
                       (void)sender.send({});
                     });
  return std::move(future);
}

size_t WatchEventRouter::num_entries_for_test() { return callbacks_.write_or_panic(kPoisonedText)->size(); }

}  // namespace quorlin
