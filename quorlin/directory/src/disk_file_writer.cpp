/*
 * Writes to a POSIX descriptor it owns: write is one ::write that may take fewer bytes than given,
 * terminate retries fsync while it is interrupted (EINTR), and the destructor closes a still-open
 * descriptor.
 */
#include "quorlin/directory/disk_file_writer.h"

#include <unistd.h>

#include <cerrno>

#include "quorlin/common/panic.h"

namespace quorlin {

DiskFileWriter::~DiskFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<size_t> DiskFileWriter::write(std::span<const uint8_t> bytes) {
  QUORLIN_ASSERT_MSG(fd_ >= 0, "write to a closed file");
  const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
  if (written < 0) return std::unexpected(IoError::last_os_error());
  return static_cast<size_t>(written);
}

IoResult<void> DiskFileWriter::terminate() {
  QUORLIN_ASSERT_MSG(fd_ >= 0, "terminate of a closed file");
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
  return {};
}

}  // namespace quorlin
