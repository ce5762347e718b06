/*
 * Builds text stamps that tie a file's path to its last-write time, size and a list of folders; at
 * each step an empty string means no stamp could be made.
 */
#include "tarnwick/indexing/file_stamp.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "tarnwick/core/path_text.h"

namespace tarnwick {

std::string fingerprint_of(int64_t seconds, int64_t nanoseconds, uint64_t size,
                           const std::vector<std::string>& folders) {
  if (seconds < 0) return {};
  // Last-write times are kept in 100-nanosecond ticks.
  int64_t nanos = nanoseconds / 100 * 100;
  // Nanoseconds are truncated to 100 ns, so a 4096-byte file at 1 s and 123456789 ns gives
  // "1:123456700:4096:", then the folders joined by newlines.
  std::string out = fmt::format("{}:{}:{}:", seconds, nanos, size);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) out += '\n';
    out += folders[i];
  }
  return out;
}

std::string file_fingerprint(const std::string& path, const std::vector<std::string>& folders) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return fingerprint_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec, static_cast<uint64_t>(info.st_size), folders);
}

std::string file_stamp_value(std::string_view path, std::string_view fingerprint) {
  if (fingerprint.empty()) return {};
  std::string out = lossy_utf8(path);
  // A NUL byte separates the path from the fingerprint.
  out += '\0';
  out += fingerprint;
  return out;
}

}  // namespace tarnwick
