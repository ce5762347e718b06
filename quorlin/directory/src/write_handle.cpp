#include "quorlin/directory/write_handle.h"

#include <utility>

#include "quorlin/common/panic.h"

namespace quorlin {

WriteHandle::WriteHandle(std::unique_ptr<TerminatingWrite> inner, size_t capacity)
    : inner_(std::move(inner)), capacity_(capacity) {
  QUORLIN_ASSERT(inner_ != nullptr);
  QUORLIN_ASSERT(capacity_ > 0);
  buffer_.reserve(capacity_);
}

WriteHandle::~WriteHandle() {
  // Like any buffered writer: what was written reaches the file even when the
  // owner gives up before terminate. A failure here has no one to report to;
  // the file is incomplete either way.
  if (inner_) (void)flush_buffer();
}

IoResult<void> WriteHandle::flush_buffer() {
  size_t done = 0;
  IoResult<void> result;
  while (done < buffer_.size()) {
    IoResult<size_t> written = inner_->write(std::span(buffer_).subspan(done));
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      result = std::unexpected(std::move(written).error());
      break;
    }
    if (*written == 0) {
      result = std::unexpected(IoError(IoErrorKind::WriteZero, "failed to write the buffered data"));
      break;
    }
    done += *written;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return result;
}

IoResult<size_t> WriteHandle::write(std::span<const uint8_t> bytes) {
  QUORLIN_ASSERT_MSG(inner_, "write to a finished file");
  if (buffer_.size() + bytes.size() > capacity_) QUORLIN_TRY(flush_buffer());
  if (bytes.size() >= capacity_) return inner_->write(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return bytes.size();
}

IoResult<void> WriteHandle::write_all(std::span<const uint8_t> bytes) {
  QUORLIN_ASSERT_MSG(inner_, "write to a finished file");
  if (buffer_.size() + bytes.size() > capacity_) QUORLIN_TRY(flush_buffer());
  if (bytes.size() >= capacity_) return inner_->write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> WriteHandle::flush() {
  QUORLIN_ASSERT_MSG(inner_, "flush of a finished file");
  QUORLIN_TRY(flush_buffer());
  return inner_->flush();
}

IoResult<void> WriteHandle::terminate() {
  QUORLIN_ASSERT_MSG(inner_, "terminate of a finished file");
  IoResult<void> flushed = flush_buffer();
  // The inner writer is finished or given up in every case: it goes with
  // this call, and the handle is done.
  std::unique_ptr<TerminatingWrite> inner = std::move(inner_);
  buffer_.clear();
  if (!flushed) return flushed;
  QUORLIN_TRY(inner->flush());
  return inner->terminate();
}

IoResult<std::unique_ptr<TerminatingWrite>> WriteHandle::into_inner() && {
  QUORLIN_ASSERT_MSG(inner_, "into_inner of a finished file");
  QUORLIN_TRY(flush_buffer());
  return std::move(inner_);
}

}  // namespace quorlin
