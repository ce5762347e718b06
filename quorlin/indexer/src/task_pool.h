// TaskPool: a fixed number of named threads running queued tasks in
// first-in first-out order. The segment updater runs its tasks on a pool of
// one thread and its merges on a pool of four.
//
// A task that throws (a panic, std::bad_alloc, anything) ends alone; the
// thread takes the next task.
//
// Closing the pool (close_and_join, or destroying it) refuses new tasks, lets
// the queued ones run, then joins the threads, so that nothing a task held
// outlives the close. Closed by one of its own tasks (the task held the last
// handle on the pool's owner), it cannot join itself and detaches every
// thread instead; each ends on its own once the queue is empty.
// Thread-safety: spawn may be called from any thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/thread.h"

namespace quorlin::detail {

// The text of the exception being handled: a Panic's text, what() of
// another std::exception, or "unknown exception". Call inside a catch block.
std::string current_exception_text();

class TaskPool {
 public:
  using Task = std::move_only_function<void()>;

  // Starts `num_threads` threads named `thread_name(i)`. Error: the system's
  // error for the first thread that cannot be started (those already
  // started are stopped).
  [[nodiscard]] static IoResult<std::unique_ptr<TaskPool>> create(
      size_t num_threads, const std::function<std::string(size_t)>& thread_name);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();

  // False once the pool is closed: the task is released unrun.
  [[nodiscard]] bool spawn(Task task);
  // Idempotent.
  void close_and_join();

  // Test seam for races with a task's last moments: the task running on the
  // calling thread (a pool thread), once it has returned and sent its
  // result, keeps its thread and everything it holds until
  // release_held_tasks_for_test, until its pool is closed or until another
  // task is queued on the pool. Nothing on any other thread.
  static void hold_running_task_for_test();
  static void release_held_tasks_for_test();

 private:
  struct Queue {
    std::deque<Task> tasks;
    bool closed = false;
    std::vector<std::thread::id> thread_ids;
  };
  struct Shared {
    Mutex<Queue> queue;
    Condvar wakeup;
    // Copies of `closed` and of the number of queued tasks, for a held
    // thread, which waits under another lock.
    std::atomic<bool> closing{false};
    std::atomic<size_t> queued{0};
  };
  TaskPool() : shared_(std::make_shared<Shared>()) {}
  static void run(const std::shared_ptr<Shared>& shared);
  static void wait_while_held(const Shared& shared);

  std::shared_ptr<Shared> shared_;  // also held by every thread
  std::vector<JoinHandle<void>> threads_;
};

}  // namespace quorlin::detail
