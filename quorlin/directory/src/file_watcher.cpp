#include "quorlin/directory/file_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/common/thread.h"
#include "quorlin/common/utf8.h"
#include "quorlin/directory/footer.h"

namespace quorlin {
namespace detail {
namespace {

// Closes the descriptor on every path out of the read loop.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Hashes one line, terminator included as read; false when it is not UTF-8.
bool hash_line(std::span<const uint8_t> line, Crc32Hasher& hasher) {
  if (!is_valid_utf8(line)) return false;
  if (!line.empty() && line.back() == '\n') {
    line = line.first(line.size() - 1);
    // A carriage return goes only together with the line feed after it.
    if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
  }
  hasher.update(line);
  return true;
}

}  // namespace

std::optional<uint32_t> checksum_file_lines(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the watcher in
  // open; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const FdGuard guard(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Crc32Hasher hasher;
  std::array<uint8_t, 8192> buffer;
  std::vector<uint8_t> line;
  for (;;) {
    const ssize_t n = ::read(guard.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    for (const uint8_t byte : std::span(buffer).first(static_cast<size_t>(n))) {
      line.push_back(byte);
      if (byte == '\n') {
        if (!hash_line(line, hasher)) return std::nullopt;
        line.clear();
      }
    }
  }
  if (!line.empty() && !hash_line(line, hasher)) return std::nullopt;
  return hasher.finalize();
}

}  // namespace detail

FileWatcher::FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_period_for_test)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->period = poll_period_for_test;
}

FileWatcher::~FileWatcher() { shared_->state.exchange(static_cast<uint8_t>(WatcherState::Stopped)); }

WatchHandle FileWatcher::watch(WatchCallback callback) {
  WatchHandle handle = shared_->router.subscribe(std::move(callback));
  uint8_t expected = static_cast<uint8_t>(WatcherState::NotStarted);
  if (!shared_->state.compare_exchange_strong(expected, static_cast<uint8_t>(WatcherState::Running))) {
    return handle;
  }
  // The thread is never joined: it ends by itself once the state leaves Running.
  auto started = spawn_thread(kWatcherThreadName, kDefaultStackSize, [shared = shared_] { run(shared); });
  QUORLIN_ASSERT_MSG(started.has_value(), "Failed to spawn meta file watcher thread");
  return handle;
}

void FileWatcher::run(const std::shared_ptr<Shared>& shared) {
  std::optional<uint32_t> current;
  while (shared->state.load() == static_cast<uint8_t>(WatcherState::Running)) {
    const std::optional<uint32_t> checksum = detail::checksum_file_lines(shared->path);
    if (checksum && checksum != current) {
      current = checksum;
      // A failed callback changes nothing here; the others get later broadcasts.
      (void)shared->router.broadcast().wait();
    }
    std::this_thread::sleep_for(shared->period);
  }
}

}  // namespace quorlin
