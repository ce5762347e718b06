/*
 * Counts this process's threads with a given name by reading each task's comm entry under /proc;
 * counting stops at the first listing error.
 */
#include "quorlin/testing/threads.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace quorlin {

int threads_named(std::string_view name) {
  // The kernel keeps only 15 characters of a thread name, so longer names are compared by that
  // prefix.
  const std::string_view kept = name.substr(0, 15);
  int count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string comm;
    std::getline(std::ifstream(it->path() / "comm"), comm);
    count += comm == kept;
  }
  return count;
}

}  // namespace quorlin
