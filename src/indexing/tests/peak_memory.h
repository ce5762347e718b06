// Peak memory of a piece of work, for tests that show a hostile input is
// refused without the allocation it asks for.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace tarnwick::testing {

// How far the resident memory of a child process rose while it ran `work`,
// in MiB (at most 255). The child starts with its high-water mark at its
// size, so earlier tests do not count.
inline int peak_growth_mib(const std::function<void()>& work) {
  pid_t child = ::fork();
  if (child == 0) {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const long start_kib = resident * (::sysconf(_SC_PAGESIZE) / 1024);
    work();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    ::_exit(static_cast<int>(std::clamp<long>((usage.ru_maxrss - start_kib) / 1024, 0, 255)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace tarnwick::testing
