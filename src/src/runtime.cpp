/*
 * Runs queued tasks on a fixed pool of worker threads and blocking jobs on a second pool that
 * grows on demand up to a cap, and formats the texts that report a task's fatal error or
 * cancellation. Workers take tasks from a shared deque under tasks_mutex_ and wake through
 * tasks_cv_. Blocking threads take jobs from blocking_jobs_ under blocking_mutex_ and keep a count
 * of idle threads, which push_blocking uses to decide when to start another thread. The destructor
 * stops the blocking pool first and then the workers, and each pool empties its queue before its
 * threads exit.
 */
#include "tarnwick/core/runtime.h"

#include <fmt/format.h>

#include <cstdio>

namespace tarnwick {

// The colon and message are left out when the message is empty, e.g. (7, "scan", "") gives "task 7
// (scan) stopped on a fatal error".
std::string task_failure_text(uint64_t task_id, std::string_view name, std::string_view message) {
  if (message.empty()) return fmt::format("task {} ({}) stopped on a fatal error", task_id, name);
  return fmt::format("task {} ({}) stopped on a fatal error: {}", task_id, name, message);
}

std::string task_cancelled_text(uint64_t task_id, std::string_view name) {
  return fmt::format("task {} ({}) was cancelled", task_id, name);
}

Runtime::Runtime(Options options) : options_(options) {
  // At least one worker is started even when options_.workers is 0, so spawned tasks always have a
  // thread to run them.
  for (size_t i = 0; i < std::max<size_t>(options_.workers, 1); ++i) {
    auto handle = quorlin::spawn_thread("tarnwick-worker", quorlin::kDefaultStackSize, [this] { worker_loop(); });
    // Failing to start a worker is fatal here, unlike a blocking thread, which push_blocking can
    // do without.
    QUORLIN_ASSERT_MSG(handle.has_value(), "unable to start the runtime's worker threads");
    workers_.push_back(std::move(*handle));
  }
}

Runtime::~Runtime() {
  // The blocking threads are swapped out under the lock and joined outside it, so they can still
  // take the lock to finish their queue; once blocking_stopping_ is set, push_blocking runs new
  // jobs at once with run(false).
  std::vector<quorlin::JoinHandle<void>> blocking;
  {
    std::lock_guard lock(blocking_mutex_);
    blocking_stopping_ = true;
    blocking.swap(blocking_threads_);
  }
  blocking_cv_.notify_all();
  for (auto& thread : blocking) (void)thread.join();
  {
    // Workers stop only after the blocking pool is joined, so a task spawned while blocking jobs
    // finish still reaches a running worker.
    std::lock_guard lock(tasks_mutex_);
    stopping_ = true;
  }
  tasks_cv_.notify_all();
  for (auto& thread : workers_) (void)thread.join();
}

void Runtime::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  // The notify comes after the lock is released, so the woken worker does not block straight away
  // on tasks_mutex_.
  tasks_cv_.notify_one();
}

void Runtime::worker_loop() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(tasks_mutex_);
      tasks_cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Exceptions are caught and reported to stderr so that one failing task does not end the
    // worker thread or the process.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[tarnwick] a task stopped on a fatal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[tarnwick] a task stopped on a fatal error\n");
    }
  }
}

// A job runs with run(true) on a blocking thread, or with run(false) on the caller's thread when
// shutdown has begun or no thread can take it.
void Runtime::push_blocking(BlockingJob job) {
  std::unique_lock lock(blocking_mutex_);
  if (blocking_stopping_) {
    lock.unlock();
    job.run(false);
    return;
  }
  blocking_jobs_.push_back(std::move(job));
  // A thread is added only when queued jobs outnumber idle threads and the pool is under
  // max_blocking_threads; e.g. 1 idle thread, 2 queued jobs and 3 of 4 threads started gives a
  // fourth thread.
  if (blocking_idle_ < blocking_jobs_.size() && blocking_threads_.size() < options_.max_blocking_threads) {
    auto handle = quorlin::spawn_thread("tarnwick-blocking", quorlin::kDefaultStackSize, [this] { blocking_loop(); });
    if (handle) blocking_threads_.push_back(std::move(*handle));
    // Without a new thread the job waits for a busy one; an empty pool here
    // would hang it, so report it instead.
    else if (blocking_threads_.empty()) {
      BlockingJob orphan = std::move(blocking_jobs_.back());
      blocking_jobs_.pop_back();
      lock.unlock();
      orphan.run(false);
      return;
    }
  }
  lock.unlock();
  blocking_cv_.notify_one();
}

void Runtime::blocking_loop() {
  for (;;) {
    BlockingJob job;
    {
      std::unique_lock lock(blocking_mutex_);
      // blocking_idle_ counts only the threads waiting here; push_blocking compares it with the
      // queue length before it spawns a thread.
      ++blocking_idle_;
      blocking_cv_.wait(lock, [&] { return blocking_stopping_ || !blocking_jobs_.empty(); });
      --blocking_idle_;
      // When it is woken for stopping with the queue empty, the thread exits; any job still queued
      // runs first.
      if (blocking_jobs_.empty()) return;
      job = std::move(blocking_jobs_.front());
      blocking_jobs_.pop_front();
    }
    job.run(true);
  }
}

}  // namespace tarnwick
