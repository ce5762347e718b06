/*
 * Extracts PDF text by handing each document, as a descriptor, to a separate reader program over a
 * Unix socket pair, under start, wall-clock, CPU and memory limits. A PdfTextProcess keeps one
 * reader alive across documents. extract reaps or replaces a stale reader, start spawns one and
 * waits for its ready byte, and converse sends a two-bound header with the descriptor attached,
 * then reads a status-and-size header and its payload. Any path that leaves the reader unusable
 * calls stop, which kills and reaps it and closes the socket. The limits and the program path are
 * process-wide settings behind one mutex.
 */
#include "tarnwick/indexing/pdf_text_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "tarnwick/indexing/legacy_formats.h"
#include "tarnwick/indexing/pdf_text_protocol.h"

// Passed to posix_spawn so that the reader inherits this process's environment.
extern char** environ;

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = pdf_protocol;

// Callers only copy values out under the lock, so it is never held across a spawn or a wait.
std::mutex settings_mutex;  // guards the two below
PdfLimits limits_in_force;
std::string program_named_for_test;

// How often a waiting run looks at its cancellation.
constexpr auto kPollSlice = std::chrono::milliseconds(100);
// The longest reason a reader sends with a failure.
constexpr uint64_t kMaxReasonSize = 4096;

}  // namespace

// The order of choice is the test override when it is non-empty, then an executable
// tarnwick-pdf-text beside the running binary, then the build-time path. A failed /proc/self/exe
// lookup just falls through to the next choice.
std::string pdf_text_program() {
  {
    std::lock_guard lock(settings_mutex);
    if (!program_named_for_test.empty()) return program_named_for_test;
  }
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::filesystem::path beside = self.parent_path() / "tarnwick-pdf-text";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return TARNWICK_PDF_TEXT_BUILD_PATH;
}

namespace {

// Builds a failure whose second field is true, which sets it apart from the document failures made
// by extract_failure.
std::unexpected<ExtractFailure> not_the_documents_fault(std::string reason) {
  return std::unexpected(ExtractFailure{std::move(reason), true});
}

std::unexpected<ExtractFailure> cancelled_failure() { return not_the_documents_fault("the run was cancelled"); }

enum class Wait : uint8_t { Ready, TimedOut, Cancelled };

// Waits until `fd` is ready for `events` or hung up (what follows reads or
// writes and learns which), `deadline` passes, or `cancelled` says yes.
Wait wait_for(int fd, short events, Clock::time_point deadline, const std::function<bool()>& cancelled) {
  // Cancellation is checked before each poll, so it is noticed within about kPollSlice. With a
  // deadline 250 ms away, the polls last 100, 100 and 50 ms.
  for (;;) {
    if (cancelled && cancelled()) return Wait::Cancelled;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Wait::TimedOut;
    // Rounding up keeps a remaining 0.3 ms from becoming a zero-timeout poll that would spin until
    // the deadline.
    auto slice = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(deadline - now, kPollSlice));
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(slice.count()));
    // A poll error other than EINTR is reported as Ready, so that the following sendmsg or recvmsg
    // meets the error itself and ends the transfer. A timeout or EINTR loops to recheck
    // cancellation and the deadline.
    if (ready > 0 || (ready < 0 && errno != EINTR)) return Wait::Ready;
  }
}

enum class Transfer : uint8_t { Done, Ended, TimedOut, Cancelled };

// Sends all of `pieces` in order over the non-blocking `fd`, or receives
// into all of them. A descriptor `passed` (when not -1) goes with the first
// byte sent.
Transfer transfer(int fd, bool sending, std::span<iovec> pieces, Clock::time_point deadline,
                  const std::function<bool()>& cancelled, int passed = -1) {
  // Index of the first piece not yet fully transferred. protocol::consume accounts each transfer's
  // n bytes against pieces from here on.
  size_t first = 0;
  while (first < pieces.size()) {
    // Empty pieces are skipped because a zero-length recvmsg returns 0, which would be read as the
    // peer having closed.
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    msghdr message{};
    message.msg_iov = &pieces[first];
    message.msg_iovlen = pieces.size() - first;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* part = CMSG_FIRSTHDR(&message);
      part->cmsg_level = SOL_SOCKET;
      part->cmsg_type = SCM_RIGHTS;
      part->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(part), &passed, sizeof passed);
    }
    // MSG_NOSIGNAL turns a write to an exited reader into an EPIPE error, which ends the transfer,
    // instead of a SIGPIPE sent to this process.
    ssize_t n = sending ? ::sendmsg(fd, &message, MSG_NOSIGNAL) : ::recvmsg(fd, &message, 0);
    if (n > 0) {
      // The descriptor goes out only once, with the first bytes the socket accepts, even when the
      // rest of the header needs further sends.
      passed = -1;
      protocol::consume(pieces, first, static_cast<size_t>(n));
      continue;
    }
    // On a receive, 0 means the reader closed its end, and the caller then learns why through
    // ended().
    if (n == 0) return Transfer::Ended;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Transfer::Ended;
    switch (wait_for(fd, sending ? POLLOUT : POLLIN, deadline, cancelled)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return Transfer::TimedOut;
      case Wait::Cancelled: return Transfer::Cancelled;
    }
  }
  return Transfer::Done;
}

// Succeeds only when all `size` bytes have arrived. A short stream gives Ended, not partial data.
Transfer receive(int fd, void* data, size_t size, Clock::time_point deadline, const std::function<bool()>& cancelled) {
  iovec piece{data, size};
  return transfer(fd, false, std::span(&piece, 1), deadline, cancelled);
}

std::string time_limit_text(const PdfLimits& limits) {
  return fmt::format("beyond the time limit of {} s", std::chrono::duration<double>(limits.time).count());
}

std::string memory_limit_text(const PdfLimits& limits) {
  // The shift truncates, so a 1.5 MiB limit is shown as 1 MiB.
  return fmt::format("beyond the memory limit of {} MiB", limits.memory_bytes >> 20);
}

// Holds the spawn action and attribute objects so that they are destroyed on every way out of the
// spawn block.
struct SpawnSettings {
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

}  // namespace

PdfLimits pdf_limits() {
  std::lock_guard lock(settings_mutex);
  return limits_in_force;
}

PdfLimits set_pdf_limits_for_test(PdfLimits limits) {
  std::lock_guard lock(settings_mutex);
  // Returns the previous limits so that a test can put them back.
  return std::exchange(limits_in_force, limits);
}

void set_pdf_text_program_for_test(std::string path) {
  std::lock_guard lock(settings_mutex);
  program_named_for_test = std::move(path);
}

// Any live reader is killed and reaped rather than left running.
PdfTextProcess::~PdfTextProcess() { stop(); }

ExtractResult<std::string> PdfTextProcess::extract(int document, const std::function<bool()>& cancelled) {
  // Set only when a start timed out. From then on this object refuses every document at once,
  // without spawning again.
  if (!start_failure_.empty()) return not_the_documents_fault(start_failure_);
  if (pid_ > 0) {
    // A reader that ended while idle (killed from outside) is no fault of
    // this document: a new one reads it. Nor is one started by another
    // thread, which may end at any time and take its reader with it.
    int status = 0;
    // pid_ is cleared before stop, so that stop does not kill and wait on a child that is already
    // reaped, whose pid may have been reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      stop();
    } else if (started_by_ != std::this_thread::get_id()) {
      stop();
    }
  }
  if (pid_ < 0) {
    if (auto started = start(cancelled); !started) return std::unexpected(std::move(started).error());
  }
  return converse(document, cancelled);
}

ExtractResult<std::string> PdfTextProcess::extract(std::span<const uint8_t> bytes,
                                                   const std::function<bool()>& cancelled) {
  // The descriptor reaches the reader only as SCM_RIGHTS data over the socket, because MFD_CLOEXEC
  // keeps exec from passing it on.
  const OpenDocument document(::memfd_create("pdf-document", MFD_CLOEXEC), bytes.size());
  if (document.fd() < 0) return system_failure("cannot hold the document", errno);
  // The loop repeats short writes and EINTR until every byte is in the memfd.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(document.fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_failure("cannot hold the document", errno);
    done += static_cast<size_t>(n);
  }
  return extract(document.fd(), cancelled);
}

ExtractResult<void> PdfTextProcess::start(const std::function<bool()>& cancelled) {
  // Limits are snapshotted per reader, so a change applies to the next reader started. converse
  // and ended word their failures from this copy.
  limits_ = pdf_limits();
  int ends[2];
  // SOCK_CLOEXEC keeps our end out of the child. The dup2 copies onto descriptors 0 and 1 do not
  // carry the flag, so the reader's end survives exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return system_failure("cannot start the PDF reader", errno);
  }
  socket_ = ends[0];
  const int reader_end = ends[1];
  const std::string program = pdf_text_program();
  const std::string memory = std::to_string(limits_.memory_bytes);
  // The time limit rounded up to whole seconds, plus one. A 2.5 s limit gives 4, so the wall-clock
  // deadline normally expires first, and a SIGXCPU death is still reported as the time limit.
  const std::string cpu_seconds =
      std::to_string(std::chrono::ceil<std::chrono::seconds>(limits_.time).count() + 1);
  const std::string run = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(memory.c_str()),
                  const_cast<char*>(cpu_seconds.c_str()), const_cast<char*>(run.c_str()), nullptr};
  int spawned = 0;
  {
    SpawnSettings settings;
    // The reader's end becomes its standard input and output; poppler's
    // complaints go nowhere; no other descriptor of ours reaches it, even
    // one opened without close-on-exec by a library.
    ::posix_spawn_file_actions_adddup2(&settings.actions, reader_end, 0);
    ::posix_spawn_file_actions_adddup2(&settings.actions, reader_end, 1);
    ::posix_spawn_file_actions_addopen(&settings.actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // These signals are reset to their default action in the child and no signal is blocked there,
    // so a crash or SIGXCPU kills the reader and shows up in ended() as WTERMSIG.
    for (int signal : {SIGPIPE, SIGXCPU, SIGSEGV, SIGABRT, SIGBUS, SIGTERM}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigmask(&settings.attributes, &none);
    ::posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    ::posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    spawned = ::posix_spawn(&pid_, program.c_str(), &settings.actions, &settings.attributes, argv, environ);
  }
  ::close(reader_end);
  if (spawned != 0) {
    // A failed spawn leaves pid_ unusable, so it is cleared before stop, which then only closes
    // the socket.
    pid_ = -1;
    stop();
    return system_failure("cannot start the PDF reader " + program, spawned);
  }
  started_by_ = std::this_thread::get_id();
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  char ready = 0;
  std::string failure = "the PDF reader " + program + " could not start";
  switch (receive(socket_, &ready, 1, Clock::now() + limits_.start, cancelled)) {
    case Transfer::Done:
      // Only the exact ready byte counts. Any other byte falls through to stop and a failure.
      if (ready == static_cast<char>(protocol::kReaderReady)) return {};
      break;
    // Cancellation and an early exit leave start_failure_ unset, so a later document tries a fresh
    // reader.
    case Transfer::Cancelled: stop(); return cancelled_failure();
    case Transfer::TimedOut:
      // A reader that hangs at its start would cost this wait for every
      // PDF: the run's other PDFs are left for the next run.
      start_failure_ = failure;
      break;
    case Transfer::Ended: break;
  }
  stop();
  return not_the_documents_fault(std::move(failure));
}

ExtractResult<std::string> PdfTextProcess::converse(int document, const std::function<bool()>& cancelled) {
  // One bound for the file and for its text, as for every format.
  const uint64_t bound = extraction_limit();
  // One deadline covers sending the request, the reply header and the payload together.
  const Clock::time_point deadline = Clock::now() + limits_.time;
  // An early end goes to ended(), which reaps the reader and reads its status. A timeout or
  // cancellation kills the reader first, and only the timeout counts against the document.
  auto interrupted = [&](Transfer transferred) -> ExtractResult<std::string> {
    if (transferred == Transfer::Ended) return std::unexpected(ended());
    stop();
    if (transferred == Transfer::Cancelled) return cancelled_failure();
    return extract_failure(time_limit_text(limits_));
  };
  std::string header;
  protocol::put_u64(header, bound);
  protocol::put_u64(header, bound);
  iovec request{header.data(), header.size()};
  const Transfer sent = transfer(socket_, true, std::span(&request, 1), deadline, cancelled, document);
  if (sent != Transfer::Done) return interrupted(sent);
  unsigned char reply[protocol::kReplyHeaderSize];
  Transfer received = receive(socket_, reply, sizeof reply, deadline, cancelled);
  if (received != Transfer::Done) return interrupted(received);
  const auto status = static_cast<protocol::ReplyStatus>(reply[0]);
  const uint64_t size = protocol::get_u64(reply + 1);
  const bool known = status == protocol::ReplyStatus::Text || status == protocol::ReplyStatus::Unreadable ||
                     status == protocol::ReplyStatus::OutOfMemory || status == protocol::ReplyStatus::TooLarge ||
                     status == protocol::ReplyStatus::NotRead;
  // The size is checked before anything is allocated. Text may be up to the bound, while any other
  // status's reason is capped at kMaxReasonSize, so an Unreadable reply of 5000 bytes is refused.
  // After a refusal the stream is out of step, so the reader is stopped.
  if (!known || size > (status == protocol::ReplyStatus::Text ? bound : kMaxReasonSize)) {
    stop();
    return extract_failure("the PDF reader answered out of turn");
  }
  std::string payload(static_cast<size_t>(size), '\0');
  received = receive(socket_, payload.data(), payload.size(), deadline, cancelled);
  if (received != Transfer::Done) return interrupted(received);
  switch (status) {
    case protocol::ReplyStatus::Text: return payload;
    // Only OutOfMemory retires the reader. TooLarge, NotRead and Unreadable leave it running for
    // the next document.
    case protocol::ReplyStatus::OutOfMemory: stop(); return extract_failure(memory_limit_text(limits_));
    case protocol::ReplyStatus::TooLarge: return bound_failure(std::move(payload));
    case protocol::ReplyStatus::NotRead: return not_the_documents_fault(std::move(payload));
    case protocol::ReplyStatus::Unreadable: break;
  }
  return extract_failure(std::move(payload));
}

// Called once the socket shows the reader gone. The blocking waitpid reaps it and yields the
// status that decides the reason.
ExtractFailure PdfTextProcess::ended() {
  // Its socket closes only as it exits, after its status is settled, so the
  // kill changes nothing of a reader that ended by itself.
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  stop();
  // A SIGXCPU death means the CPU limit; any other signal is reported as a crash. The exit code
  // kExitOutOfMemory means the memory limit.
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) return ExtractFailure{time_limit_text(limits_)};
    return ExtractFailure{fmt::format("the PDF reader crashed (signal {})", WTERMSIG(status))};
  }
  if (WEXITSTATUS(status) == protocol::kExitOutOfMemory) return ExtractFailure{memory_limit_text(limits_)};
  return ExtractFailure{fmt::format("the PDF reader stopped (status {})", WEXITSTATUS(status))};
}

// Each part is guarded and reset, so calling stop again, as ended() followed by the destructor
// does, does nothing.
void PdfTextProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

// A reader is started for this call alone and is stopped when `reader` is destroyed. No
// cancellation is passed.
ExtractResult<std::string> extract_pdf(std::span<const uint8_t> bytes) {
  PdfTextProcess reader;
  return reader.extract(bytes, {});
}

}  // namespace tarnwick
