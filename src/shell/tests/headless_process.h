// One running `tarnwick --headless` that a test asks one request at a time
// and keeps between requests, so that several processes can work on one data
// folder at once, and limits can be changed under a running one.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "headless_run.h"

namespace tarnwick::headless {

class HeadlessProcess {
 public:
  struct Options {
    std::filesystem::path data_home;  // XDG_DATA_HOME
    std::filesystem::path stderr_file;
    std::optional<std::pair<uid_t, gid_t>> user;  // run as this user (the test runs as root)
    std::vector<std::string> env;                 // NAME=value, before the inherited ones
    std::vector<std::string> launcher;            // a program (its path) and its arguments that run the program
    // The program's output pipe holds one write, as a packet: a line waits
    // there until the test reads it, and the program's next line waits for
    // that. So a run cannot end while the test does not read.
    bool paced = false;
  };

  explicit HeadlessProcess(Options options) : options_(std::move(options)) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC | (options_.paced ? O_DIRECT : 0)) != 0) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (options_.paced && ::fcntl(out[0], F_SETPIPE_SZ, page) != page) {
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      return;  // no program: the test fails at its first request
    }
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    const std::string program_path = program().string();
    const std::string data_env = "XDG_DATA_HOME=" + options_.data_home.string();
    const std::string home_env = "HOME=" + options_.data_home.string();
    std::vector<std::string> env_texts = options_.env;
    env_texts.push_back(data_env);
    env_texts.push_back(home_env);
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      const bool given = std::ranges::any_of(options_.env, [&](const std::string& text) {
        return text.starts_with(std::string(name) + "=");
      });
      if (const char* value = std::getenv(name); value != nullptr && !given)
        env_texts.push_back(fmt::format("{}={}", name, value));
    }
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_texts = options_.launcher;
    arg_texts.push_back(program_path);
    arg_texts.push_back("--headless");
    std::vector<char*> argv;
    for (std::string& text : arg_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int err = ::open(options_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const auto user = options_.user;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0))
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (err >= 0) ::close(err);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;
  ~HeadlessProcess() {
    if (pid_ > 0 && !exit_status_) {
      close_input();
      if (!wait_exit(std::chrono::seconds(60))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  pid_t pid() const { return pid_; }

  // Sends one request; the answer comes with reply().
  uint64_t send(std::string_view cmd, std::string_view args = "{}") {
    const uint64_t id = ++last_id_;
    const std::string line = fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args) + "\n";
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = ::write(stdin_, line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return id;
  }

  // The reply line of request `id`, or "" when none comes in `timeout` or the
  // program ends first.
  std::string reply(uint64_t id, std::chrono::seconds timeout = std::chrono::seconds(300)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!replies_.contains(id)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return {};
    }
    return replies_[id];
  }

  std::string ask(std::string_view cmd, std::string_view args = "{}") { return reply(send(cmd, args)); }

  // Whether the reply of request `id` has come, reading what the program
  // wrote within `wait_ms`.
  bool has_reply(uint64_t id, int wait_ms = 0) {
    if (!replies_.contains(id)) read_some(wait_ms);
    return replies_.contains(id);
  }

  // Ends the program at once, as a crash or a power cut would.
  void kill_now() {
    if (pid_ <= 0 || exit_status_) return;
    ::kill(pid_, SIGKILL);
    wait_exit();
  }

  // Waits for an event line that holds `text`; false when none comes in
  // `timeout`.
  bool wait_for_event(std::string_view text, std::chrono::seconds timeout = std::chrono::seconds(300)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (std::ranges::any_of(events_, [&](const std::string& line) { return line.find(text) != std::string::npos; }))
        return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
  }

  // Paced: waits until a line the program wrote is unread and its next
  // line waits to be written, so that the program stands still until the
  // test reads on; false when that does not come in `timeout`.
  bool wait_until_output_waits(std::chrono::seconds timeout = std::chrono::seconds(300)) {
    if (!options_.paced || stdout_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd poll_fd{stdout_, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
      if (ready > 0 && (poll_fd.revents & POLLIN) == 0) return false;  // the program has ended
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return false;
    }
    // The write of the unread line has returned, so a thread asleep in a
    // write to the output is at the next line.
    while (!sleeps_writing_output()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  const std::vector<std::string>& events() const { return events_; }

  // The "ok" value of a reply, or "error: " and its text.
  static std::string answer_of(const std::string& reply_line) {
    auto value = quorlin::parse_json(reply_line);
    if (!value || !value->is_object()) return "no reply: " + reply_line;
    if (const auto* ok = value->find("ok")) return quorlin::write_json(*ok);
    if (const auto* error = value->find("err")) return "error: " + (error->is_string() ? error->as_string() : "?");
    return "no answer: " + reply_line;
  }
  std::string answer(std::string_view cmd, std::string_view args = "{}") { return answer_of(ask(cmd, args)); }

  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // Waits for the program to end; its exit status, or none when it is still
  // running after `timeout`.
  std::optional<int> wait_exit(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        read_some(20);
      }
    }
    return exit_status_;
  }

  std::string stderr_text() const { return read_file(options_.stderr_file); }

 private:
  // Whether a thread of the program sleeps in a write to its standard
  // output.
  bool sleeps_writing_output() const {
    const std::string in_write = fmt::format("{} 0x1 ", SYS_write);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid_), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::string stat = read_file(it->path() / "stat");
      const size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos || stat.compare(name_end, 4, ") S ") != 0) continue;
      if (read_file(it->path() / "syscall").starts_with(in_write)) return true;
    }
    return false;
  }

  // Reads what is there within `wait_ms`; false when nothing can come any more.
  bool read_some(int wait_ms) {
    if (stdout_ < 0) return false;
    pollfd poll_fd{stdout_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, wait_ms);
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[65536];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(stdout_);
      stdout_ = -1;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      auto value = quorlin::parse_json(line);
      const quorlin::JsonValue* id = value && value->is_object() ? value->find("id") : nullptr;
      if (id != nullptr) {
        replies_[id->as_u64()] = std::move(line);
      } else {
        events_.push_back(std::move(line));
      }
    }
    return true;
  }

  Options options_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  uint64_t last_id_ = 0;
  std::string pending_;
  std::map<uint64_t, std::string> replies_;
  std::vector<std::string> events_;
  std::optional<int> exit_status_;
};

// A tmpfs of `size` ("16m") mounted for a test where the process may mount;
// unmounted when it goes.
class Tmpfs {
 public:
  Tmpfs(const std::string& at, const std::string& size) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Makes it read-only, or writable again.
  bool set_read_only(bool read_only) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The lowest descriptor number `pid` has free: the number its next open
// would take.
inline rlim_t next_descriptor(pid_t pid) {
  std::vector<rlim_t> open;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    open.push_back(std::stoul(entry.path().filename().string()));
  }
  std::sort(open.begin(), open.end());
  rlim_t next = 0;
  for (rlim_t fd : open) {
    if (fd == next) ++next;
  }
  return next;
}

// Sets the soft limit on open files of the running process `pid`.
inline bool set_descriptor_limit(pid_t pid, rlim_t soft) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = soft;
  return ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// Sets the limit on the size of the files that the running process `pid`
// writes: a write past it fails with "File too large", as on a full disk.
// The program must ignore SIGXFSZ, which is inherited when the test ignores
// it (IgnoredFileSizeSignal).
inline bool set_file_size_limit(pid_t pid, rlim_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = std::min(bytes, limit.rlim_max);
  return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// While it lives, SIGXFSZ is ignored by this process and so by the programs
// it starts.
class IgnoredFileSizeSignal {
 public:
  IgnoredFileSizeSignal() : saved_(::signal(SIGXFSZ, SIG_IGN)) {}
  ~IgnoredFileSizeSignal() { ::signal(SIGXFSZ, saved_); }
  IgnoredFileSizeSignal(const IgnoredFileSizeSignal&) = delete;
  IgnoredFileSizeSignal& operator=(const IgnoredFileSizeSignal&) = delete;

 private:
  sighandler_t saved_;
};

// UBSAN_OPTIONS for a program that is to run out of descriptors: out of
// them, the sanitizer cannot look at the memory behind a virtual call (it
// tests it through a pipe) and reports each one it has not seen, so such a
// program must go on after a report (the vptr check alone can).
inline std::string ubsan_options_going_on() {
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  return fmt::format("UBSAN_OPTIONS={}{}halt_on_error=0", ubsan != nullptr ? ubsan : "", ubsan != nullptr ? ":" : "");
}

}  // namespace tarnwick::headless
