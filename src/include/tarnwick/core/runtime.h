// Runtime: the asynchronous side of the application. Worker threads run
// command tasks; a blocking pool runs the long work they hand off (a search,
// the folder picker, the runner of an indexing job), so that a worker is
// never held while that work waits.
//
// A task that hands work to the pool continues in a new task once the work
// ends (spawn_blocking's `then`): the command is suspended, not blocked.
//
// Thread-safe: tasks may be spawned from any thread. The destructor lets
// queued tasks and pool jobs run to their end, then joins every thread; it
// must not run on one of the runtime's own threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/common/thread.h"

namespace tarnwick {

// The text that replaces the answer of a task that stopped abnormally:
// "task <n> (<name>) stopped on a fatal error" and, when the failure carries
// one, ": " and its message; "task <n> (<name>) was cancelled" for a task
// dropped before it ran.
std::string task_failure_text(uint64_t task_id, std::string_view name, std::string_view message);
std::string task_cancelled_text(uint64_t task_id, std::string_view name);

class Runtime {
 public:
  struct Options {
    size_t workers = 4;
    size_t max_blocking_threads = 64;
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // Runs `task` on a worker. A task that throws is reported on standard
  // error; it must answer its own call before that (see spawn_guarded in
  // the router).
  void spawn(std::move_only_function<void()> task);

  // Runs `job` on the blocking pool, then `then(result)` as a new task on a
  // worker. A job that throws gives the task-failure text as its error; a
  // job still queued when the runtime shuts down gives the cancelled text.
  template <class T>
  void spawn_blocking(std::string name, std::move_only_function<std::expected<T, std::string>()> job,
                      std::move_only_function<void(std::expected<T, std::string>)> then);

  // The number of the next blocking job (for failure texts).
  uint64_t next_task_id() { return next_task_id_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct BlockingJob {
    // run(true) runs the job; run(false) reports it cancelled.
    std::move_only_function<void(bool)> run;
  };
  void worker_loop();
  void blocking_loop();
  void push_blocking(BlockingJob job);

  // Lock order: each mutex is taken alone.
  std::mutex tasks_mutex_;  // guards tasks_, stopping_
  std::condition_variable tasks_cv_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool stopping_ = false;

  std::mutex blocking_mutex_;  // guards blocking_*, blocking_stopping_
  std::condition_variable blocking_cv_;
  std::deque<BlockingJob> blocking_jobs_;
  size_t blocking_idle_ = 0;
  bool blocking_stopping_ = false;
  std::vector<quorlin::JoinHandle<void>> blocking_threads_;  // guarded by blocking_mutex_

  std::vector<quorlin::JoinHandle<void>> workers_;
  Options options_;
  std::atomic<uint64_t> next_task_id_{1};
};

template <class T>
void Runtime::spawn_blocking(std::string name, std::move_only_function<std::expected<T, std::string>()> job,
                             std::move_only_function<void(std::expected<T, std::string>)> then) {
  const uint64_t id = next_task_id();
  push_blocking(BlockingJob{[this, id, name = std::move(name), job = std::move(job),
                             then = std::move(then)](bool run) mutable {
    std::expected<T, std::string> result = std::unexpected(task_cancelled_text(id, name));
    if (run) {
      try {
        result = job();
      } catch (const std::exception& e) {
        result = std::unexpected(task_failure_text(id, name, e.what()));
      } catch (...) {
        result = std::unexpected(task_failure_text(id, name, ""));
      }
    }
    spawn([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
  }});
}

}  // namespace tarnwick
