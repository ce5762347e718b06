// Warmer and WarmingState: optional per-reader hooks that keep state (caches)
// in step with the searchers in use.
//
// Each new Searcher of a reader is handed to every live warmer before it is
// published. Once a warmer has run, the "quorlin-warm-gc" thread tells the
// warmers once a second, when a warmed generation has died, which
// generations are still alive. The reader holds warmers weakly: their owners
// keep them alive. With no live warmer, warming does nothing at all: no
// thread, no pool.
//
// Thread-safety: a WarmingState is shared (std::shared_ptr) and guarded by
// its warming lock, held for a whole warming step and a whole GC pass, so
// the two never overlap. Lock order: the warming lock, then the generation
// inventory's lock; never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/thread.h"
#include "quorlin/index/executor.h"
#include "quorlin/reader/searcher_generation.h"

namespace quorlin {

class Searcher;

// Implementations must accept calls from any thread; one reader never calls
// warm and garbage_collect on a warmer at the same time.
class Warmer {
 public:
  virtual ~Warmer() = default;
  // Prepares what the warmer keeps for `searcher`. An error fails the
  // creation of that searcher.
  [[nodiscard]] virtual Result<void> warm(const Searcher& searcher) = 0;
  // Discards the warmer's state of every generation not in `live`.
  virtual void garbage_collect(std::span<const TrackedSearcherGeneration> live) = 0;
};

// The executor of one warming step for `num_threads` threads: 0 or 1 the
// single-thread executor, 2 or more a new pool of that many threads named
// "quorlin-warm-" followed by the thread index.
// Errors: SystemError with the pool's message when a thread cannot start.
[[nodiscard]] Result<Executor> warming_executor(size_t num_threads);

class WarmingState : public std::enable_shared_from_this<WarmingState> {
 public:
  // `warmers` in registration order; `inventory` is the reader's.
  static std::shared_ptr<WarmingState> create(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
                                              SearcherGenerationInventory inventory);

  WarmingState(const WarmingState&) = delete;
  WarmingState& operator=(const WarmingState&) = delete;

  // Hands `searcher` to every live warmer. Without one: nothing else. With
  // some: starts the GC thread once, records the generation as warmed, and
  // runs the warmers on warming_executor(min(threads, warmers)); on one
  // thread in registration order, stopping at the first failure.
  // Errors: SystemError "Failed to spawn warmer GC thread"; the pool's
  // SystemError; the first warmer failure.
  // A warming lock poisoned by a warmer that threw is a broken invariant.
  [[nodiscard]] Result<void> warm_new_generation(const Searcher& searcher);

  // One garbage-collection pass now, as the GC thread runs it each second.
  void gc_pass_for_test();
  std::set<uint64_t> warmed_generation_ids_for_test();
  bool has_gc_thread_for_test();
  // The weak references the warmers field holds.
  size_t num_warmers_for_test();

 private:
  struct Private {};

 public:
  WarmingState(Private, size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               SearcherGenerationInventory inventory);

 private:
  struct Fields {
    std::vector<std::weak_ptr<Warmer>> warmers;  // registration order
    std::set<uint64_t> warmed_generation_ids;
    std::optional<JoinHandle<void>> gc_thread;  // never joined: it outlives the state
  };

  // Drops the dead weak references and returns the live warmers in order.
  static std::vector<std::shared_ptr<Warmer>> live_warmers(Fields& fields);
  // Warming lock held.
  void gc_pass(Fields& fields);
  static void gc_thread_main(std::weak_ptr<WarmingState> state);

  const size_t num_warming_threads_;
  const SearcherGenerationInventory generation_inventory_;
  Mutex<Fields> fields_;  // the warming lock; guards every Fields member
};

}  // namespace quorlin
