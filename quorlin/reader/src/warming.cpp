/*
 * Runs the warmers on each new searcher and later tells them which generations remain in use.
 * warm_new_generation holds the warming lock while it prunes dead warmer references, starts the GC
 * thread on first need, records the generation id and runs the live warmers on an executor sized
 * for them. The GC thread holds the state only weakly. On each tick it takes the same lock and,
 * once some warmed id is missing from the generation inventory, hands the live generations to
 * every live warmer. Because both paths share the lock, a GC pass and a warming step never
 * interleave. The test hooks read the fields under that lock.
 */
#include "quorlin/reader/warming.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <variant>

#include "quorlin/reader/searcher.h"

namespace quorlin {

namespace {

// Stack size of the GC thread, 2 MiB.
constexpr size_t kGcThreadStackSize = size_t{2} * 1024 * 1024;
constexpr std::chrono::seconds kGcPeriod{1};
constexpr std::string_view kWarmingLockPoisoned = "Warming lock poisoned: a warmer failed while holding it";

}  // namespace

Result<Executor> warming_executor(size_t num_threads) {
  // Both 0 and 1 give the single-thread executor, so a count of 0 still warms.
  if (num_threads <= 1) return Executor::single_thread();
  return Executor::multi_thread(num_threads, "quorlin-warm-");
}

std::shared_ptr<WarmingState> WarmingState::create(size_t num_warming_threads,
                                                   std::vector<std::weak_ptr<Warmer>> warmers,
                                                   SearcherGenerationInventory inventory) {
  return std::make_shared<WarmingState>(Private{}, num_warming_threads, std::move(warmers), std::move(inventory));
}

WarmingState::WarmingState(Private, size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
                           SearcherGenerationInventory inventory)
    : num_warming_threads_(num_warming_threads),
      generation_inventory_(std::move(inventory)),
      fields_(Fields{std::move(warmers), {}, std::nullopt}) {}

// Prunes the stored list in place and keeps its order: [A, dead B, C] becomes [A, C]. GC passes
// call it as well, so dead references go there too.
std::vector<std::shared_ptr<Warmer>> WarmingState::live_warmers(Fields& fields) {
  std::vector<std::shared_ptr<Warmer>> live;
  live.reserve(fields.warmers.size());
  for (const std::weak_ptr<Warmer>& weak : fields.warmers) {
    if (std::shared_ptr<Warmer> warmer = weak.lock()) live.push_back(std::move(warmer));
  }
  fields.warmers.assign(live.begin(), live.end());
  return live;
}

Result<void> WarmingState::warm_new_generation(const Searcher& searcher) {
  // Declared first so that it is released last, after the executor and the
  // warmer references.
  MutexGuard<Fields> fields = fields_.lock_or_panic(kWarmingLockPoisoned);
  // These strong references keep each warmer alive until the step ends, even if its owner drops it
  // meanwhile.
  const std::vector<std::shared_ptr<Warmer>> warmers = live_warmers(*fields);
  // With no live warmer, no thread is started and no generation id is recorded.
  if (warmers.empty()) return {};

  if (!fields->gc_thread) {
    // The thread captures only a weak reference, so it never keeps the state alive. weak_from_this
    // works because create builds the state with make_shared.
    auto spawned = spawn_thread("quorlin-warm-gc", kGcThreadStackSize,
                                [state = weak_from_this()]() mutable { gc_thread_main(std::move(state)); });
    // On failure gc_thread stays empty, so the next warming step tries to spawn again; this
    // generation goes unrecorded.
    if (!spawned) return std::unexpected(EngineError::system_error("Failed to spawn warmer GC thread"));
    fields->gc_thread.emplace(std::move(*spawned));
  }
  // Recorded before any warmer runs, and kept if warming fails.
  fields->warmed_generation_ids.insert(searcher.generation_id());

  // With 4 threads configured and 2 live warmers, this builds a pool of 2; with 1 warmer, the
  // single-thread executor. Each step builds its own executor.
  const Executor executor = QUORLIN_TRY(warming_executor(std::min(num_warming_threads_, warmers.size())));
  auto warmed = executor.map(
      [&searcher](const std::shared_ptr<Warmer>& warmer) -> Result<std::monostate> {
        QUORLIN_TRY(warmer->warm(searcher));
        return std::monostate{};
      },
      warmers);
  if (!warmed) return std::unexpected(std::move(warmed).error());
  return {};
}

void WarmingState::gc_pass(Fields& fields) {
  const std::vector<TrackedSearcherGeneration> live = generation_inventory_.list();
  std::set<uint64_t> live_ids;
  for (const TrackedSearcherGeneration& generation : live) live_ids.insert(generation->generation_id());
  // Nothing warmed has died: the warmers have nothing to drop.
  if (std::includes(live_ids.begin(), live_ids.end(), fields.warmed_generation_ids.begin(),
                    fields.warmed_generation_ids.end())) {
    return;
  }
  for (const std::shared_ptr<Warmer>& warmer : live_warmers(fields)) warmer->garbage_collect(live);
  // From now on, warmed means every generation that was live at this pass, including ones no
  // warmer has seen yet.
  fields.warmed_generation_ids = std::move(live_ids);
}

void WarmingState::gc_thread_main(std::weak_ptr<WarmingState> weak_state) {
  using Clock = std::chrono::steady_clock;
  // The first pass comes one period after the thread starts.
  Clock::time_point deadline = Clock::now() + kGcPeriod;
  while (true) {
    // Missed ticks are not made up: after a long pass the next tick comes at
    // once and the spacing restarts from there.
    const Clock::time_point now = Clock::now();
    if (deadline > now) {
      std::this_thread::sleep_until(deadline);
      deadline += kGcPeriod;
    } else {
      // If a pass ends 2.5 s after a deadline, the next loop finds the deadline gone, passes at
      // once and sets the next deadline 1 s ahead.
      deadline = now + kGcPeriod;
    }
    std::shared_ptr<WarmingState> state = weak_state.lock();
    // While the state is gone, the pass is skipped but the loop keeps its timing.
    if (!state) continue;
    try {
      // A lock broken by an earlier holder makes the pass fail like any other
      // failure: dropped, and the loop goes on.
      auto fields = state->fields_.lock();
      if (fields) state->gc_pass(**fields);
    } catch (abi::__forced_unwind&) {
      // Thread cancellation unwinds through this exception type; it must be rethrown, because
      // swallowing it in the catch-all below would abort the process.
      throw;
    } catch (...) {
      // No caller to report to.
    }
  }
}

// Unlike the thread's own pass, this one panics on a poisoned lock.
void WarmingState::gc_pass_for_test() { gc_pass(*fields_.lock_or_panic(kWarmingLockPoisoned)); }

std::set<uint64_t> WarmingState::warmed_generation_ids_for_test() {
  // These hooks ignore poison, so they still report after a warmer has thrown while holding the
  // lock.
  return fields_.lock_ignoring_poison()->warmed_generation_ids;
}

bool WarmingState::has_gc_thread_for_test() { return fields_.lock_ignoring_poison()->gc_thread.has_value(); }

size_t WarmingState::num_warmers_for_test() { return fields_.lock_ignoring_poison()->warmers.size(); }

}  // namespace quorlin
