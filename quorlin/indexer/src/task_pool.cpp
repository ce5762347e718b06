#include "task_pool.h"

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin::detail {

namespace {

// The test seam's state: a held thread waits until the generation moves on.
struct Holds {
  uint64_t generation = 0;
};
Mutex<Holds>& holds() {
  static Mutex<Holds> instance;
  return instance;
}
Condvar& holds_changed() {
  static Condvar instance;
  return instance;
}
// Armed on this thread: the generation to wait out after the running task.
thread_local std::optional<uint64_t> held_after_task;
// Threads held now; spawn wakes them only then.
std::atomic<int> threads_held{0};

void wake_held_threads() {
  { auto state = holds().lock_ignoring_poison(); }  // a thread between its check and its wait sees the change
  holds_changed().notify_all();
}

}  // namespace

void TaskPool::hold_running_task_for_test() { held_after_task = holds().lock_ignoring_poison()->generation; }

void TaskPool::release_held_tasks_for_test() {
  ++holds().lock_ignoring_poison()->generation;
  holds_changed().notify_all();
}

// A task queued behind a held one ends the hold: its waiter would wait for
// ever.
void TaskPool::wait_while_held(const Shared& shared) {
  if (!held_after_task) return;
  const uint64_t armed = *std::exchange(held_after_task, std::nullopt);
  threads_held.fetch_add(1);
  {
    auto state = holds().lock_ignoring_poison();
    holds_changed().wait(state, [&](const Holds& h) {
      return h.generation != armed || shared.closing.load() || shared.queued.load() > 0;
    });
  }
  threads_held.fetch_sub(1);
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const Panic& p) {
    return p.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

IoResult<std::unique_ptr<TaskPool>> TaskPool::create(size_t num_threads,
                                                     const std::function<std::string(size_t)>& thread_name) {
  std::unique_ptr<TaskPool> pool(new TaskPool());
  for (size_t i = 0; i < num_threads; ++i) {
    auto handle = spawn_thread(thread_name(i), kDefaultStackSize, [shared = pool->shared_] { run(shared); });
    if (!handle) return std::unexpected(std::move(handle).error());  // the pool's destructor stops the others
    pool->threads_.push_back(std::move(*handle));
  }
  return pool;
}

TaskPool::~TaskPool() { close_and_join(); }

bool TaskPool::spawn(Task task) {
  {
    auto queue = shared_->queue.lock_ignoring_poison();
    // Queued now, the task would never run once the threads are joined, and
    // its waiter would wait for ever.
    if (queue->closed) return false;
    queue->tasks.push_back(std::move(task));
    shared_->queued.store(queue->tasks.size());
  }
  shared_->wakeup.notify_one();
  if (threads_held.load() > 0) wake_held_threads();
  return true;
}

void TaskPool::run(const std::shared_ptr<Shared>& shared) {
  {
    auto queue = shared->queue.lock_ignoring_poison();
    queue->thread_ids.push_back(std::this_thread::get_id());
  }
  while (true) {
    Task task;
    {
      auto queue = shared->queue.lock_ignoring_poison();
      shared->wakeup.wait(queue, [](const Queue& q) { return !q.tasks.empty() || q.closed; });
      if (queue->tasks.empty()) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
      shared->queued.store(queue->tasks.size());
    }
    // Whatever a task throws (a panic, std::bad_alloc from a big merge)
    // ends that task only: its result sender is released while unwinding,
    // so its waiter learns of the failure. The thread goes on: a pool of one
    // that stopped here would leave every later waiter blocked for good, and
    // each merge thread lost would leave fewer to run the queued merges.
    try {
      task();
    } catch (abi::__forced_unwind&) {
      throw;  // thread cancellation must unwind to the end
    } catch (...) {
    }
    wait_while_held(*shared);
  }
}

void TaskPool::close_and_join() {
  bool self_is_member = false;
  {
    auto queue = shared_->queue.lock_ignoring_poison();
    queue->closed = true;
    shared_->closing.store(true);
    for (const auto& id : queue->thread_ids) self_is_member |= id == std::this_thread::get_id();
  }
  shared_->wakeup.notify_all();
  // Only where the test seam holds a thread: a detached thread may close its
  // pool while the process exits, after the seam's statics are gone. A
  // thread about to be held sees `closing` (both sides are sequentially
  // consistent), so none is left waiting.
  if (threads_held.load() > 0) wake_held_threads();
  for (auto& thread : threads_) {
    // The handles do not tell which thread is the caller; the others need no
    // join either, as they hold nothing but the shared queue.
    if (self_is_member) {
      thread.detach();
    } else {
      (void)thread.join();
    }
  }
  threads_.clear();
}

}  // namespace quorlin::detail
