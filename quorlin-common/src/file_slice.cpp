#include "quorlin/common/file_slice.h"

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// One empty handle for every empty slice: an empty slice then costs no
// allocation, and nothing can tell the handles apart.
const std::shared_ptr<const FileHandle>& empty_handle() {
  // Never destroyed: threads still running at exit may copy it.
  static const auto& handle = *new std::shared_ptr<const FileHandle>(std::make_shared<const SharedBytes>());
  return handle;
}

}  // namespace

FileSlice::FileSlice() : handle_(empty_handle()) {}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : handle_(std::move(handle)) {
  QUORLIN_ASSERT(handle_ != nullptr);
  end_ = handle_->len();
}

FileSlice::FileSlice(SharedBytes bytes) : FileSlice(std::make_shared<const SharedBytes>(std::move(bytes))) {}

FileSlice FileSlice::slice(size_t from, size_t to) const {
  // Compared against the length rather than as start + from <= end, so that
  // huge offsets cannot wrap around.
  const size_t length = len();
  QUORLIN_ASSERT_MSG(from <= length, "assertion failed: start <= orig_range.end");
  QUORLIN_ASSERT_MSG(to >= from, "assertion failed: end >= start");
  QUORLIN_ASSERT_MSG(to <= length, "assertion failed: end <= orig_range.end");
  return FileSlice(handle_, start_ + from, start_ + to);
}

FileSlice FileSlice::suffix(size_t n) const {
  const size_t length = len();
  // length - n would wrap; report it as the start check it is.
  QUORLIN_ASSERT_MSG(n <= length, "assertion failed: start <= orig_range.end");
  return slice(length - n, length);
}

std::pair<FileSlice, FileSlice> FileSlice::split(size_t n) && {
  FileSlice left = prefix(n);
  FileSlice right = skip(n);
  return {std::move(left), std::move(right)};
}

IoResult<SharedBytes> FileSlice::read_bytes(size_t from, size_t to) const {
  const size_t length = len();
  if (to > length) {
    panic(fmt::format("end of requested range exceeds the fileslice length ({} > {})", to, length));
  }
  return handle_->read_bytes(start_ + from, start_ + to);
}

std::string FileSlice::debug() const {
  return fmt::format("FileSlice({}, {}..{})", handle_->debug(), start_, end_);
}

}  // namespace quorlin
