// TestHook: a function that tests install to run at one point of the
// program (to fail a step, or to hold it while another process acts).
// Empty by default; set and run from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace quorlin {

class TestHook {
 public:
  void set(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  // Runs the installed function, if any, outside the lock: the function may
  // wait for a while, or set the hook again.
  void run() const {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;  // guarded by mutex_
};

}  // namespace quorlin
