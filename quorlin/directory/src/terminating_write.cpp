/*
 * Gives TerminatingWrite its default bulk-write methods, all built on the one virtual write.
 * write_vectored hands on only the first non-empty range. write_all loops until every byte is
 * taken. write_all_vectored first drops empty ranges, then keeps writing what is left and moves
 * past whatever each call took. In each loop an Interrupted error is retried, and a call that
 * takes zero bytes ends the loop with a WriteZero error.
 */
#include "quorlin/directory/terminating_write.h"

#include <vector>

namespace quorlin {

IoError write_zero_error() { return IoError(IoErrorKind::WriteZero, "failed to write whole buffer"); }

IoResult<size_t> TerminatingWrite::write_vectored(std::span<const std::span<const uint8_t>> ranges) {
  for (std::span<const uint8_t> range : ranges) {
    if (!range.empty()) return write(range);
  }
  return write({});
}

IoResult<void> TerminatingWrite::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    IoResult<size_t> written = write(bytes);
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(written).error());
    }
    if (*written == 0) return std::unexpected(write_zero_error());
    bytes = bytes.subspan(*written);
  }
  return {};
}

IoResult<void> TerminatingWrite::write_all_vectored(std::span<const std::span<const uint8_t>> ranges) {
  std::vector<std::span<const uint8_t>> left;
  for (std::span<const uint8_t> range : ranges) {
    if (!range.empty()) left.push_back(range);
  }
  size_t first = 0;
  while (first < left.size()) {
    IoResult<size_t> written = write_vectored(std::span(left).subspan(first));
    if (!written) {
      if (written.error().kind() == IoErrorKind::Interrupted) continue;
      return std::unexpected(std::move(written).error());
    }
    if (*written == 0) return std::unexpected(write_zero_error());
    size_t taken = *written;
    while (taken > 0) {
      // One call may take bytes from several ranges. For example, with ranges of 3 and 4 bytes and
      // 5 bytes taken, the first range empties and `first` moves on, then 2 bytes come off the
      // second.
      const size_t part = std::min(taken, left[first].size());
      left[first] = left[first].subspan(part);
      taken -= part;
      if (left[first].empty()) ++first;
    }
  }
  return {};
}

}  // namespace quorlin
