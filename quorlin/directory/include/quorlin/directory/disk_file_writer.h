// DiskFileWriter: the TerminatingWrite over one open file of MmapDirectory.
//
// write goes straight to the file (no buffering here: WriteHandle buffers),
// flush does nothing, terminate forces the file's data to the disk (fsync).
// Destroying the writer closes the file.
// Thread-safety: belongs to the one thread that writes the file. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quorlin/common/error.h"
#include "quorlin/directory/terminating_write.h"

namespace quorlin {

class DiskFileWriter final : public TerminatingWrite {
 public:
  // Takes ownership of `fd`, a file descriptor open for writing.
  explicit DiskFileWriter(int fd) : fd_(fd) {}
  DiskFileWriter(DiskFileWriter&& other) noexcept : TerminatingWrite(std::move(other)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  DiskFileWriter& operator=(DiskFileWriter&&) = delete;
  ~DiskFileWriter() override;

  // One write(2); an interruption is reported as kind Interrupted.
  [[nodiscard]] IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] IoResult<void> flush() override { return {}; }
  // fsync(2) of the file.
  [[nodiscard]] IoResult<void> terminate() override;

 private:
  int fd_;
};

}  // namespace quorlin
