// FileHandle: the interface of a readable, immutable file. Every byte the
// engine reads from an index file comes through one: a directory hands out
// handles (a memory map, an in-memory buffer), wrapped in FileSlice values
// that readers cut into sub-slices.
//
// Implemented by SharedBytes (shared_bytes.h) and FileSlice (file_slice.h);
// include shared_bytes.h to call read_bytes.
// Thread-safety: implementations are immutable and must be usable from many
// threads at once (readers and searchers share them).
#pragma once

#include <cstddef>
#include <string>

#include "quorlin/common/error.h"

namespace quorlin {

class SharedBytes;

class FileHandle {
 public:
  virtual ~FileHandle() = default;

  // Number of bytes of the handle.
  virtual size_t len() const = 0;
  virtual bool is_empty() const { return len() == 0; }
  // The Debug text, e.g. `SharedBytes([1, 2, 3], len=3)`.
  virtual std::string debug() const = 0;
  // Bytes start..end of the handle. The result shares the handle's storage
  // where it can (memory maps and buffers copy nothing) and keeps it alive.
  // Errors: an IoError of the underlying file; in-memory and memory-mapped
  // handles never fail. A range outside the handle is a programming error
  // (panic).
  [[nodiscard]] virtual IoResult<SharedBytes> read_bytes(size_t start, size_t end) const = 0;

 protected:
  FileHandle() = default;
  // Copying is for the value-type implementations only; no slicing through the base.
  FileHandle(const FileHandle&) = default;
  FileHandle(FileHandle&&) = default;
  FileHandle& operator=(const FileHandle&) = default;
  FileHandle& operator=(FileHandle&&) = default;
};

}  // namespace quorlin
