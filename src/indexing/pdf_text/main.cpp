// tarnwick-pdf-text: the PDF reader process of an indexing run. Poppler is a
// library we do not control, reading users' files: here a document that asks
// for gigabytes or hours ends this process (by its address-space limit, its
// CPU limit, or the run's kill at the wall-clock limit), never the run.
//
// Usage: tarnwick-pdf-text <address-space limit in bytes> <CPU seconds per document>
// Standard input and output are one stream socket to the run; the
// conversation is in tarnwick/indexing/pdf_text_protocol.h. Exit status: 0
// once the input ends, 2 for a bad argument or request, kExitOutOfMemory
// after an allocation failed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pdf_document_text.h"
#include "tarnwick/indexing/pdf_text_protocol.h"

namespace {

using tarnwick::pdf_protocol::ReplyStatus;

bool parse_u64(const char* text, uint64_t& value) {
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, value);
  return error == std::errc() && at == end && value > 0;
}

// False at the end of input or on an error, with `size` bytes not all read.
bool read_exact(int fd, void* out, size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Header and payload in one call, so that the run wakes once for a small reply.
bool reply(ReplyStatus status, const std::string& payload) {
  std::string header(1, static_cast<char>(status));
  tarnwick::pdf_protocol::put_u64(header, payload.size());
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
    tarnwick::pdf_protocol::consume(pieces, first, static_cast<size_t>(n));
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
  if (errno == ENOMEM) ::_exit(tarnwick::pdf_protocol::kExitOutOfMemory);
  ::signal(SIGABRT, SIG_DFL);
  ::raise(SIGABRT);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t memory = 0;
  uint64_t cpu_seconds = 0;
  if (argc != 3 || !parse_u64(argv[1], memory) || !parse_u64(argv[2], cpu_seconds)) return 2;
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
  const char ready = static_cast<char>(tarnwick::pdf_protocol::kReaderReady);
  if (::write(1, &ready, 1) != 1) return 0;
  for (;;) {
    unsigned char header[tarnwick::pdf_protocol::kRequestHeaderSize];
    if (!read_exact(0, header, sizeof header)) return 0;
    const uint64_t text_limit = tarnwick::pdf_protocol::get_u64(header);
    const uint64_t size = tarnwick::pdf_protocol::get_u64(header + 8);
    if (size > memory) return 2;
    ReplyStatus status = ReplyStatus::Text;
    std::string payload;
    try {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (!read_exact(0, bytes.data(), bytes.size())) return 2;
      allow_cpu_seconds(cpu_seconds);
      auto text = tarnwick::pdf_document_text(bytes, text_limit);
      if (text) {
        payload = std::move(*text);
      } else {
        status = ReplyStatus::Unreadable;
        payload = std::move(text.error().reason);
      }
    } catch (const std::bad_alloc&) {
      // Unwinding has given the memory back, enough to answer; the heap
      // poppler left is not trusted with another document.
      reply(ReplyStatus::OutOfMemory, "beyond the memory limit");
      return tarnwick::pdf_protocol::kExitOutOfMemory;
    } catch (...) {
      status = ReplyStatus::Unreadable;
      payload = "PDF reader failed";
    }
    if (!reply(status, payload)) return 0;
  }
}
