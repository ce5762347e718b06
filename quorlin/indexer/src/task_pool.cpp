#include "task_pool.h"

#include <utility>

namespace quorlin::detail {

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
    // A task that panics stops this thread's work: the pool has no handler
    // for it, so the panic reaches the thread's top and the remaining tasks
    // run on the other threads (or nowhere, for a pool of one).
    task();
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
    // Only the pool thread that runs this destructor can be the calling
    // thread; it detaches itself and ends once the queue is empty.
    if (self_is_member) {
      thread.detach();
    } else {
      (void)thread.join();
    }
  }
}

}  // namespace quorlin::detail
