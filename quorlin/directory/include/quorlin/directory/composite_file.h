// Composite files: one file holding an independent byte stream (a sub-file)
// per field, with an address table at the end, so that a reader finds the
// sub-file of a field in constant time without reading the others. Used for
// the term dictionaries, postings, positions and field norms of a segment.
//
// Layout of the body (integers little-endian, offsets from the first byte):
//
//   | sub-files    | concatenated, in the order their writing began           |
//   | table        | VInt n; n x { VInt offset delta, u32 field, VInt idx }    |
//   | table length | u32 T: bytes from n to the last idx                       |
//
// A sub-file runs from its offset to the next entry's offset; the last one
// to the table start. The file's footer follows (footer.h).
//
// CompositeWrite belongs to the one thread that writes the segment.
// CompositeFile is immutable and shared between searching threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/directory/terminating_write.h"
#include "quorlin/directory/write_handle.h"

namespace quorlin {

// The address of a sub-file: a field id and an index within the field.
// Every writer and lookup of the engine uses idx 0; the table still records it.
struct FileAddr {
  uint32_t field = 0;
  uint64_t idx = 0;
  friend bool operator==(const FileAddr&, const FileAddr&) = default;
};

struct FileAddrHash {
  size_t operator()(const FileAddr& addr) const noexcept {
    return std::hash<uint64_t>{}((uint64_t{addr.field} * 0x9E3779B97F4A7C15ull) ^ addr.idx);
  }
};

// A WriteHandle that counts every byte it takes.
class CountingWriter final : public TerminatingWrite {
 public:
  explicit CountingWriter(WriteHandle handle) : handle_(std::move(handle)) {}

  [[nodiscard]] IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  // On error the count may miss the unknown prefix that was written; the
  // file is then unusable anyway.
  [[nodiscard]] IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  [[nodiscard]] IoResult<void> flush() override { return handle_.flush(); }
  [[nodiscard]] IoResult<void> terminate() override { return handle_.terminate(); }

  uint64_t written_bytes() const { return written_; }

 private:
  WriteHandle handle_;
  uint64_t written_ = 0;
};

class CompositeWrite {
 public:
  // Wraps the handle of a file just opened for writing.
  explicit CompositeWrite(WriteHandle handle) : writer_(std::move(handle)) {}
  CompositeWrite(CompositeWrite&&) noexcept = default;
  CompositeWrite& operator=(CompositeWrite&&) = delete;

  // Starts the sub-file of (field, idx) at the current position and returns
  // the writer for it; the caller writes the whole sub-file before beginning
  // another. The reference is valid until close or destruction.
  // Precondition: the address was not begun before (panic
  // "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)").
  TerminatingWrite& begin_field(uint32_t field, uint64_t idx = 0);

  // begin_field(field, 0), writes `bytes`, then flushes the buffer and the
  // file's writer. Errors: the first I/O error.
  [[nodiscard]] IoResult<void> write_field(uint32_t field, std::span<const uint8_t> bytes);

  // Writes the table and its length, then finishes the file (flush, then
  // terminate, which appends the footer when the file has one). Errors: the
  // first I/O error; the file is then incomplete.
  [[nodiscard]] IoResult<void> close() &&;

  // Bytes written so far.
  uint64_t written_bytes() const { return writer_.written_bytes(); }

 private:
  CountingWriter writer_;
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;
};

class CompositeFile {
 public:
  // No sub-file.
  CompositeFile() = default;

  // Reads the table at the end of `body` (a file's body, its footer already
  // stripped). Errors (IoError): InvalidData "Reach end of buffer while
  // reading VInt" and UnexpectedEof "failed to fill whole buffer" for a
  // table cut short; UnexpectedEof for a body shorter than 4 bytes;
  // InvalidData for a table length larger than the body or an offset past
  // the table start; read errors of the body's handle unchanged. Sub-file
  // slices share `body`'s handle; nothing is copied.
  [[nodiscard]] static IoResult<CompositeFile> open(const FileSlice& body);

  // The sub-file of (field, 0), or nothing when the table has no such entry.
  std::optional<FileSlice> open_read(uint32_t field) const { return open_read_with_idx(field, 0); }
  std::optional<FileSlice> open_read_with_idx(uint32_t field, uint64_t idx) const;

  // The sub-file region: body bytes 0 to the table start.
  const FileSlice& data() const { return data_; }
  // Number of distinct addresses.
  size_t num_sub_files() const { return offsets_.size(); }

 private:
  struct Range {
    size_t start;
    size_t end;
  };

  FileSlice data_;
  std::unordered_map<FileAddr, Range, FileAddrHash> offsets_;
};

}  // namespace quorlin
