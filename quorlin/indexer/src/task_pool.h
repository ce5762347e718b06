// TaskPool: a fixed number of named threads running queued tasks in
// first-in first-out order. The segment updater runs its tasks on a pool of
// one thread and its merges on a pool of four.
//
// A task that throws (a panic, std::bad_alloc, anything) ends alone; the
// thread takes the next task.
//
// Destroying the pool lets the queued tasks run, then joins the threads; a
// pool destroyed by one of its own tasks (the task held the last handle on
// the pool's owner) cannot join itself and detaches every thread instead;
// each ends on its own once the queue is empty. Thread-safety: spawn may be called from any thread.
#pragma once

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

  void spawn(Task task);

 private:
  struct Queue {
    std::deque<Task> tasks;
    bool closed = false;
    std::vector<std::thread::id> thread_ids;
  };
  struct Shared {
    Mutex<Queue> queue;
    Condvar wakeup;
  };
  TaskPool() : shared_(std::make_shared<Shared>()) {}
  static void run(const std::shared_ptr<Shared>& shared);
  void close_and_join();

  std::shared_ptr<Shared> shared_;  // also held by every thread
  std::vector<JoinHandle<void>> threads_;
};

}  // namespace quorlin::detail
