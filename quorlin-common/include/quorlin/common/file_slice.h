// FileSlice: a cheap view of the byte range start..end of a shared
// FileHandle. Directories hand out slices; readers cut them into sub-slices
// (per component, per field, per block) and read the bytes they need as
// SharedBytes.
//
// Offsets are absolute in the handle: cutting a slice gives a new slice over
// the same handle, never a slice of a slice, in constant time and without
// copying bytes. The handle lives as long as any slice refers to it.
// Invariant: start <= end <= handle->len().
// Range violations are programming errors (panics): readers of untrusted
// files check lengths with their own errors before cutting.
// Thread-safety: immutable; slices may be copied and used on any thread (the
// handle's reference count is atomic). The asynchronous read is not offered:
// nothing in the engine awaits it.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "quorlin/common/file_handle.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

class FileSlice final : public FileHandle {
 public:
  // Empty, like FileSlice::empty().
  FileSlice();

  // The whole handle: 0..handle->len(). `handle` must not be null.
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // The whole buffer, which becomes the shared handle.
  explicit FileSlice(SharedBytes bytes);
  // Length 0, over an empty SharedBytes.
  static FileSlice empty() { return FileSlice(); }

  // end - start.
  size_t len() const override { return end_ - start_; }
  bool is_empty() const override { return start_ >= end_; }
  // The absolute range in the handle.
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::shared_ptr<const FileHandle>& handle() const { return handle_; }

  // Bytes from..to of this slice, as a slice over the same handle. Panics, in
  // this order: "assertion failed: start <= orig_range.end" (from > len),
  // "assertion failed: end >= start" (to < from), "assertion failed: end <=
  // orig_range.end" (to > len).
  [[nodiscard]] FileSlice slice(size_t from, size_t to) const;
  // slice(from, len).
  [[nodiscard]] FileSlice skip(size_t from) const { return slice(from, len()); }
  // The last n bytes: slice(len - n, len). n > len panics (first check).
  [[nodiscard]] FileSlice suffix(size_t n) const;
  // slice(0, n).
  [[nodiscard]] FileSlice prefix(size_t n) const { return slice(0, n); }
  // (prefix(n), skip(n)), consuming this slice; the same panics apply.
  [[nodiscard]] std::pair<FileSlice, FileSlice> split(size_t n) &&;

  // All the bytes of the slice. Errors: those of the handle.
  [[nodiscard]] IoResult<SharedBytes> read_all() const { return handle_->read_bytes(start_, end_); }
  // Bytes from..to of this slice. Panics "end of requested range exceeds the
  // fileslice length (TO > LEN)" when to > len; from > to is left to the
  // handle's range check. Errors: those of the handle, unchanged.
  [[nodiscard]] IoResult<SharedBytes> read_bytes(size_t from, size_t to) const override;

  // "FileSlice(<handle's Debug text>, start..end)".
  std::string debug() const override;

 private:
  FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}

  std::shared_ptr<const FileHandle> handle_;
  size_t start_ = 0;
  size_t end_ = 0;
};

inline std::ostream& operator<<(std::ostream& os, const FileSlice& slice) { return os << slice.debug(); }

}  // namespace quorlin
