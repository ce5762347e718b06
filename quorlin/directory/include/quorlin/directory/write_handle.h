// WriteHandle: what Directory::open_write returns, a buffered writer over a
// boxed TerminatingWrite. Writes collect in the buffer (8192 bytes) and go to
// the inner writer when the buffer is full or flushed, so small writes cost
// no system call.
//
// To finish a file its owner calls terminate: the buffer is flushed into the
// inner writer, the inner writer is flushed, then terminated. Dropping a
// handle without terminate flushes the buffer on a best-effort basis and
// leaves an incomplete file.
// Thread-safety: belongs to the one thread that writes the file. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/directory/terminating_write.h"

namespace quorlin {

class WriteHandle final : public TerminatingWrite {
 public:
  static constexpr size_t kBufferLen = 8192;

  // `inner` must not be null. `capacity` > 0; tests use small buffers so that
  // boundaries get crossed.
  explicit WriteHandle(std::unique_ptr<TerminatingWrite> inner, size_t capacity = kBufferLen);
  WriteHandle(WriteHandle&&) noexcept = default;
  WriteHandle& operator=(WriteHandle&&) = delete;
  ~WriteHandle() override;

  // A write that fits the remaining buffer is buffered whole; a write at
  // least as long as the buffer goes straight to the inner writer after the
  // buffer is flushed.
  [[nodiscard]] IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  [[nodiscard]] IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  // Flushes the buffer, then the inner writer.
  [[nodiscard]] IoResult<void> flush() override;
  // Flushes the buffer and the inner writer, then terminates the inner
  // writer; the first error is returned.
  [[nodiscard]] IoResult<void> terminate() override;

  // Flushes the buffer and gives up the inner writer. On a flush error the
  // handle keeps its inner writer and unwritten bytes.
  [[nodiscard]] IoResult<std::unique_ptr<TerminatingWrite>> into_inner() &&;

  // The inner writer; valid until terminate or into_inner.
  TerminatingWrite& get_ref() const { return *inner_; }
  // Bytes waiting in the buffer.
  std::span<const uint8_t> buffer() const { return buffer_; }
  size_t capacity() const { return capacity_; }

 private:
  // Writes the buffer to the inner writer; on error keeps what was not taken.
  IoResult<void> flush_buffer();

  std::unique_ptr<TerminatingWrite> inner_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
};

}  // namespace quorlin
