// WatchCallback and WatchHandle: subscriptions to changes of "meta.json".
//
// A caller subscribes a WatchCallback through Directory::watch and keeps the
// returned WatchHandle; the subscription lives as long as the handle (or any
// other strong reference to its record). Whoever broadcasts keeps only weak
// references to the records, so dropping the last handle ends the
// subscription.
// Thread-safety: a callback may be called from any thread; handles and
// callbacks are immutable and may be copied across threads.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quorlin {

// A shared callable without arguments or result. Copies share the callable.
class WatchCallback {
 public:
  explicit WatchCallback(std::function<void()> fn)
      : fn_(std::make_shared<const std::function<void()>>(std::move(fn))) {}

  // Precondition: built from a non-empty function.
  void call() const { (*fn_)(); }
  void operator()() const { call(); }

 private:
  std::shared_ptr<const std::function<void()>> fn_;
};

// Keeps one subscription alive. The record is what a broadcaster refers to
// weakly (WatchHandle::record).
class WatchHandle {
 public:
  explicit WatchHandle(std::shared_ptr<const WatchCallback> record) : record_(std::move(record)) {}
  // A handle of no subscription, for directories that never broadcast.
  static WatchHandle empty() { return WatchHandle(std::make_shared<const WatchCallback>([] {})); }

  const std::shared_ptr<const WatchCallback>& record() const { return record_; }

 private:
  std::shared_ptr<const WatchCallback> record_;
};

}  // namespace quorlin
