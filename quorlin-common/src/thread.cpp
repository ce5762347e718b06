#include "quorlin/common/thread.h"

#include <fmt/format.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quorlin {
namespace {

// Linux keeps 16 bytes of a thread name, the last one being the NUL.
constexpr std::size_t kOsThreadNameBytes = 15;

thread_local std::string t_thread_name;
thread_local bool t_thread_named = false;

struct ThreadStart {
  std::string name;
  std::move_only_function<void()> body;
};

extern "C" void* run_thread(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  // Naming can only fail for a name too long, which os_thread_name prevents;
  // a thread without its name still runs, so the result is not checked.
  pthread_setname_np(pthread_self(), detail::os_thread_name(start->name).c_str());
  t_thread_name = std::move(start->name);
  t_thread_named = true;
  auto body = std::move(start->body);
  start.reset();
  body();
  return nullptr;
}

std::size_t rounded_stack_size(std::size_t requested) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t size = std::max<std::size_t>(requested, PTHREAD_STACK_MIN);
  if (size > SIZE_MAX - page) return SIZE_MAX - SIZE_MAX % page;
  return (size + page - 1) / page * page;
}

}  // namespace

std::string_view current_thread_name() {
  if (t_thread_named) return t_thread_name;
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  return {};
}

namespace detail {

std::string os_thread_name(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() <= kOsThreadNameBytes) return std::string(name);
  std::size_t cut = kOsThreadNameBytes;
  // A continuation byte (10xxxxxx) at the cut means a character straddles it.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

ThreadPanic current_thread_panic() {
  std::exception_ptr exception = std::current_exception();
  std::string message;
  bool is_panic = false;
  try {
    std::rethrow_exception(exception);
  } catch (const Panic& p) {
    message = p.message();
    is_panic = true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  // The joiner may drop the payload unread (a detached thread always does):
  // this line is then the only trace of the failure.
  std::fputs(fmt::format("thread '{}' stopped: {}\n", current_thread_name(), message).c_str(), stderr);
  return ThreadPanic(std::move(exception), std::move(message), is_panic);
}

IoResult<NativeThread> start_native_thread(std::string name, std::optional<std::size_t> stack_size,
                                           std::move_only_function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(IoError::from_errno(rc));
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } attr_guard{&attr};
  if (stack_size) {
    if (int rc = pthread_attr_setstacksize(&attr, rounded_stack_size(*stack_size)); rc != 0)
      return std::unexpected(IoError::from_errno(rc));
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
  pthread_t id;
  if (int rc = pthread_create(&id, &attr, run_thread, start.get()); rc != 0)
    return std::unexpected(IoError::from_errno(rc));
  start.release();  // owned by the new thread now
  return NativeThread{id};
}

void join_native_thread(NativeThread thread) {
  if (int rc = pthread_join(thread.id, nullptr); rc != 0)
    panic(fmt::format("failed to join thread: {}", IoError::from_errno(rc).to_string()));
}

void detach_native_thread(NativeThread thread) { pthread_detach(thread.id); }

}  // namespace detail
}  // namespace quorlin
