#include "task_pool.h"

#include <cxxabi.h>

#include <exception>
#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin::detail {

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

void TaskPool::spawn(Task task) {
  {
    auto queue = shared_->queue.lock_ignoring_poison();
    queue->tasks.push_back(std::move(task));
  }
  shared_->wakeup.notify_one();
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
  }
}

void TaskPool::close_and_join() {
  bool self_is_member = false;
  {
    auto queue = shared_->queue.lock_ignoring_poison();
    queue->closed = true;
    for (const auto& id : queue->thread_ids) self_is_member |= id == std::this_thread::get_id();
  }
  shared_->wakeup.notify_all();
  for (auto& thread : threads_) {
    // The handles do not tell which thread is the caller; the others need no
    // join either, as they hold nothing but the shared queue.
    if (self_is_member) {
      thread.detach();
    } else {
      (void)thread.join();
    }
  }
}

}  // namespace quorlin::detail
