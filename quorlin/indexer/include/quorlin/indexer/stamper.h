// Stamper: the opstamp counter of one index writer, shared with its segment
// updater. Every addition, deletion, commit and merge consideration takes
// the next stamp, so stamps are unique and increase in the order taken.
//
// Thread-safety: stamp() is an atomic fetch-and-add; share through
// std::shared_ptr. Neither copyable nor movable.
#pragma once

#include <atomic>

#include "quorlin/index/opstamp.h"

namespace quorlin {

class Stamper {
 public:
  // The first stamp handed out is `first`: the opstamp of the last commit.
  explicit Stamper(Opstamp first) : next_(first) {}
  Stamper(const Stamper&) = delete;
  Stamper& operator=(const Stamper&) = delete;

  // The next stamp; the counter moves on by one.
  Opstamp stamp() { return next_.fetch_add(1, std::memory_order_relaxed); }
  // The stamp the next call of stamp() would give (may change at once).
  Opstamp peek() const { return next_.load(std::memory_order_relaxed); }

 private:
  std::atomic<Opstamp> next_;
};

}  // namespace quorlin
