// tarnwick-pdf-text: the PDF reader process of an indexing run. Poppler is a
// library we do not control, reading users' files: here a document that asks
// for gigabytes or hours ends this process (by its address-space limit, its
// CPU limit, or the run's kill at the wall-clock limit), never the run.
//
// Usage: tarnwick-pdf-text <address-space limit in bytes> <CPU seconds per document> <the run's process id>
// Standard input and output are one stream socket to the run; the
// conversation is in tarnwick/indexing/pdf_text_protocol.h. Exit status: 0
// once the input ends or when the run is not its parent, 2 for a bad
// argument or request, kExitOutOfMemory after an allocation failed. It is
// killed when the run's thread that started it ends, the run included.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document_text.h"
#include "tarnwick/indexing/extract_result.h"
#include "tarnwick/indexing/pdf_text_protocol.h"

namespace {

using tarnwick::OpenDocument;
using tarnwick::pdf_protocol::ReplyStatus;
namespace protocol = tarnwick::pdf_protocol;

bool parse_u64(const char* text, uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, value);
  return error == std::errc() && at == end && value > 0;
}

enum class Request : uint8_t { Read, Ended, Bad };

// Reads a request's header from standard input, and the descriptor that
// came with it into `document`. Ended: the input ended before the request;
// Bad: it ended within it, or the request came without exactly one
// descriptor.
Request read_request(unsigned char (&header)[protocol::kRequestHeaderSize], std::optional<OpenDocument>& document) {
  size_t got = 0;
  bool extra = false;
  while (got < sizeof header) {
    iovec piece{header + got, sizeof header - got};
    // Room for more than one, so that a descriptor too many is seen.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(0, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0 && !document ? Request::Ended : Request::Bad;
    got += static_cast<size_t>(n);
    extra = extra || (message.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
      if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
        if (!document) {
          document.emplace(fd);
        } else {
          ::close(fd);
          extra = true;
        }
      }
    }
  }
  return document && !extra ? Request::Read : Request::Bad;
}

std::string system_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The whole of the file `document`, at most `most` bytes, into `bytes`. The
// file is read from its start whatever its offset, which the run shares.
// Result: Text when read, else the failure, with its reason in `reason`.
ReplyStatus read_document(int document, uint64_t most, std::vector<uint8_t>& bytes, std::string& reason) {
  struct stat info {};
  if (::fstat(document, &info) != 0) {
    reason = system_text("cannot read the file's status");
    return ReplyStatus::NotRead;
  }
  if (!S_ISREG(info.st_mode)) {
    reason = "not a regular file";
    return ReplyStatus::Unreadable;
  }
  if (static_cast<uint64_t>(info.st_size) > most) {
    reason = "file larger than the extraction limit";
    return ReplyStatus::TooLarge;
  }
  bytes.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      // Read to its size as it was: one byte more tells whether it has grown.
      if (bytes.size() >= most) {
        unsigned char more = 0;
        ssize_t n = ::pread(document, &more, 1, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          reason = system_text("read error");
          return ReplyStatus::NotRead;
        }
        if (n == 0) break;
        reason = "file grew past the extraction limit";
        return ReplyStatus::TooLarge;
      }
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(most, std::max<size_t>(2 * bytes.size(), 65536))));
    }
    ssize_t n = ::pread(document, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = system_text("read error");
      return ReplyStatus::NotRead;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return ReplyStatus::Text;
}

// Header and payload in one call, so that the run wakes once for a small reply.
bool reply(ReplyStatus status, const std::string& payload) {
  std::string header(1, static_cast<char>(status));
  protocol::put_u64(header, payload.size());
  iovec pieces[2] = {{header.data(), header.size()}, {const_cast<char*>(payload.data()), payload.size()}};
  size_t first = 0;
  while (first < 2) {
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = ::writev(1, &pieces[first], static_cast<int>(2 - first));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    protocol::consume(pieces, first, static_cast<size_t>(n));
  }
  return true;
}

// The CPU limit is of the process's life, so each document moves the soft
// limit to what has been used plus its own allowance. The hard limit stays
// where it is: a process without privileges cannot raise it again.
void allow_cpu_seconds(uint64_t seconds) {
  rusage usage{};
  rlimit limit{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0 || ::getrlimit(RLIMIT_CPU, &limit) != 0) return;
  rlim_t soft = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1) + seconds;
  if (limit.rlim_max != RLIM_INFINITY && soft > limit.rlim_max) soft = limit.rlim_max;
  limit.rlim_cur = soft;
  ::setrlimit(RLIMIT_CPU, &limit);
}

// Poppler answers a failed allocation of its own with abort(), right after
// malloc set errno: that is the memory limit, not a crash.
void on_abort(int) {
  if (errno == ENOMEM) ::_exit(protocol::kExitOutOfMemory);
  ::signal(SIGABRT, SIG_DFL);
  ::raise(SIGABRT);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t memory = 0;
  uint64_t cpu_seconds = 0;
  uint64_t run = 0;
  if (argc != 4 || !parse_u64(argv[1], memory) || !parse_u64(argv[2], cpu_seconds) || !parse_u64(argv[3], run)) {
    return 2;
  }
  // A reader must not outlive its run: a run killed outright (SIGKILL)
  // would leave it reading for minutes, holding its memory. The signal
  // comes when the thread that started the reader ends; the run keeps that
  // thread until it has stopped its reader. A run that ended before this
  // line is seen by the parent it left behind.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 2;
  if (static_cast<uint64_t>(::getppid()) != run) return 0;
  // A lower limit inherited stays: it cannot be raised, and is tighter still.
  rlimit address_space{};
  if (::getrlimit(RLIMIT_AS, &address_space) != 0) return 2;
  if (address_space.rlim_max == RLIM_INFINITY || address_space.rlim_max > memory) address_space.rlim_max = memory;
  address_space.rlim_cur = address_space.rlim_max;
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) return 2;
  // A crash would otherwise write the whole of its memory to disk.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(SIGABRT, on_abort);
  const char ready = static_cast<char>(protocol::kReaderReady);
  if (::write(1, &ready, 1) != 1) return 0;
  for (;;) {
    unsigned char header[protocol::kRequestHeaderSize];
    std::optional<OpenDocument> document;
    switch (read_request(header, document)) {
      case Request::Read: break;
      case Request::Ended: return 0;
      case Request::Bad: return 2;
    }
    const uint64_t text_limit = protocol::get_u64(header);
    const uint64_t file_limit = protocol::get_u64(header + 8);
    ReplyStatus status = ReplyStatus::Text;
    std::string payload;
    try {
      allow_cpu_seconds(cpu_seconds);
      std::vector<uint8_t> bytes;
      status = read_document(document->fd(), file_limit, bytes, payload);
      if (status == ReplyStatus::Text) {
        auto text = tarnwick::pdf_document_text(bytes, text_limit);
        if (text) {
          payload = std::move(*text);
        } else {
          status = text.error().beyond_bound ? ReplyStatus::TooLarge : ReplyStatus::Unreadable;
          payload = std::move(text.error().reason);
        }
      }
    } catch (const std::bad_alloc&) {
      // Unwinding has given the memory back, enough to answer; the heap
      // poppler left is not trusted with another document.
      reply(ReplyStatus::OutOfMemory, "beyond the memory limit");
      return protocol::kExitOutOfMemory;
    } catch (...) {
      status = ReplyStatus::Unreadable;
      payload = "PDF reader failed";
    }
    if (!reply(status, payload)) return 0;
  }
}
