#include "quorlin/index/executor.h"

#include <cxxabi.h>

#include <deque>
#include <string>

#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"

namespace quorlin {
namespace detail {

namespace {

// Pool threads get a fixed, modest stack: warmers do not recurse deeply.
constexpr size_t kPoolStackSize = size_t{2} * 1024 * 1024;

struct Queue {
  std::deque<std::move_only_function<void()>> jobs;
  bool stopping = false;
};

// The completion count of one run_scope.
struct Scope {
  size_t remaining = 0;
  std::exception_ptr first_failure;
};

// The shared state of the pool whose worker the calling thread is; null
// elsewhere.
thread_local const void* current_pool = nullptr;

}  // namespace

struct ThreadPool::Shared {
  Mutex<Queue> queue;  // guards jobs and stopping
  Condvar work_ready;  // signalled when a job is queued or the pool stops
  std::vector<JoinHandle<void>> threads;

  void worker_loop() {
    current_pool = this;
    while (true) {
      std::move_only_function<void()> job;
      {
        MutexGuard<Queue> guard = queue.lock_ignoring_poison();
        work_ready.wait(guard, [](const Queue& q) { return q.stopping || !q.jobs.empty(); });
        if (guard->jobs.empty()) return;  // stopping, and nothing left
        job = std::move(guard->jobs.front());
        guard->jobs.pop_front();
      }
      job();  // wrapped by run_scope: never throws
    }
  }

  void stop() {
    queue.lock_ignoring_poison()->stopping = true;
    work_ready.notify_all();
  }

  bool is_own_thread() const { return current_pool == this; }
};

ThreadPool::ThreadPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::shared_ptr<ThreadPool>> ThreadPool::create(size_t num_threads, std::string_view name_prefix) {
  QUORLIN_ASSERT_MSG(num_threads >= 1, "a thread pool needs at least one thread");
  auto shared = std::make_shared<Shared>();
  // Built before the first thread starts so that a failed start stops the
  // threads already running through the destructor.
  auto pool = std::make_shared<ThreadPool>(shared);
  shared->threads.reserve(num_threads);
  for (size_t i = 0; i < num_threads; ++i) {
    // The threads hold the shared state, not the pool: the pool's last owner
    // is one of them only if a job took the pool there itself.
    auto spawned = spawn_thread(std::string(name_prefix) + std::to_string(i), kPoolStackSize,
                                [state = shared] { state->worker_loop(); });
    if (!spawned) return std::unexpected(EngineError::system_error(spawned.error().to_string()));
    shared->threads.push_back(std::move(*spawned));
  }
  return pool;
}

ThreadPool::~ThreadPool() {
  shared_->stop();
  if (shared_->is_own_thread()) {
    // Joining itself would never return: the threads end on their own, and
    // each keeps the shared state alive until it does.
    for (JoinHandle<void>& thread : shared_->threads) thread.detach();
    return;
  }
  for (JoinHandle<void>& thread : shared_->threads) {
    // The loop catches nothing itself: a job never throws (run_scope's wrapper).
    (void)thread.join();
  }
}

size_t ThreadPool::num_threads() const { return shared_->threads.size(); }

void ThreadPool::run_scope(std::vector<std::move_only_function<void()>> jobs) {
  if (jobs.empty()) return;
  Mutex<Scope> scope(Scope{jobs.size(), nullptr});
  Condvar finished;
  {
    MutexGuard<Queue> guard = shared_->queue.lock_ignoring_poison();
    for (auto& job : jobs) {
      guard->jobs.emplace_back([&scope, &finished, job = std::move(job)]() mutable {
        std::exception_ptr failure;
        try {
          // A local, so that what the job owns is released before it counts
          // as finished.
          auto local = std::move(job);
          local();
        } catch (abi::__forced_unwind&) {
          throw;
        } catch (...) {
          failure = std::current_exception();
        }
        MutexGuard<Scope> state = scope.lock_ignoring_poison();
        if (failure && !state->first_failure) state->first_failure = failure;
        if (--state->remaining == 0) finished.notify_all();
      });
    }
  }
  shared_->work_ready.notify_all();

  MutexGuard<Scope> state = scope.lock_ignoring_poison();
  finished.wait(state, [](const Scope& s) { return s.remaining == 0; });
  if (state->first_failure) {
    std::exception_ptr failure = state->first_failure;
    { MutexGuard<Scope> released = std::move(state); }
    std::rethrow_exception(failure);
  }
}

}  // namespace detail

Result<Executor> Executor::multi_thread(size_t num_threads, std::string_view name_prefix) {
  return Executor(QUORLIN_TRY(detail::ThreadPool::create(num_threads, name_prefix)));
}

}  // namespace quorlin
