// TerminatingWrite: the writer of one engine file. Bytes go in through the
// usual sink operations; terminate finishes the file. A file is complete
// only after terminate returned success: until then it may be partial, and
// durability (data forced to the disk) comes with terminate.
//
// Implementations: DiskFileWriter (a file of MmapDirectory), the footer
// appender, WriteHandle (the buffered writer over any of them), the writers
// of the test directories.
// Thread-safety: a writer belongs to the one thread that writes its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "quorlin/common/error.h"

namespace quorlin {

class TerminatingWrite {
 public:
  virtual ~TerminatingWrite() = default;
  TerminatingWrite(const TerminatingWrite&) = delete;
  TerminatingWrite& operator=(const TerminatingWrite&) = delete;

  // Writes some of `bytes`; result: the count taken (0 only for an empty
  // `bytes` or a writer that can take no more). Errors: the file's I/O
  // error; an error of kind Interrupted may be retried.
  [[nodiscard]] virtual IoResult<size_t> write(std::span<const uint8_t> bytes) = 0;
  // Writes from the first non-empty range only (an all-empty list writes an
  // empty range); result as for write.
  [[nodiscard]] virtual IoResult<size_t> write_vectored(std::span<const std::span<const uint8_t>> ranges);
  virtual bool is_write_vectored() const { return false; }
  // Pushes buffered bytes to the next layer (not to the disk).
  [[nodiscard]] virtual IoResult<void> flush() = 0;
  // Repeats write until every byte is taken. Interrupted writes are retried;
  // a write that takes 0 bytes fails with WriteZero "failed to write whole
  // buffer". On error an unknown prefix of `bytes` has been written.
  [[nodiscard]] virtual IoResult<void> write_all(std::span<const uint8_t> bytes);
  // write_all over the concatenation of `ranges`, through write_vectored.
  [[nodiscard]] virtual IoResult<void> write_all_vectored(std::span<const std::span<const uint8_t>> ranges);
  // write_all of the formatted text.
  template <class... Args>
  [[nodiscard]] IoResult<void> write_fmt(fmt::format_string<Args...> format, Args&&... args) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    return write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }
  // Finishes the file (for a disk file: forces its data to the disk). Called
  // once; afterwards, success or not, the writer may only be destroyed.
  [[nodiscard]] virtual IoResult<void> terminate() = 0;

 protected:
  TerminatingWrite() = default;
  // For move-only implementations; never through the base.
  TerminatingWrite(TerminatingWrite&&) noexcept = default;
};

// The error of a write that took 0 bytes inside a write-all loop.
IoError write_zero_error();

}  // namespace quorlin
