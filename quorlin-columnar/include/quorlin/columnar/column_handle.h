// ColumnHandle: one column found in a columnar file's directory: the bytes
// of the column and its type. Cheap to copy (the file is shared);
// immutable and thread-safe.
#pragma once

#include <memory>

#include "quorlin/columnar/column_type.h"
#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"

namespace quorlin {

class Column;

class ColumnHandle {
 public:
  ColumnHandle(FileSlice bytes, ColumnType type) : bytes_(std::move(bytes)), type_(type) {}

  ColumnType column_type() const { return type_; }
  // The column's bytes within the file.
  const FileSlice& file_slice() const { return bytes_; }
  // Reads the column's bytes. Errors: the file's.
  [[nodiscard]] IoResult<SharedBytes> read_bytes() const { return bytes_.read_all(); }

  // The column as u64 values under the order-preserving mappings of its
  // type (text and bytes columns: their term ordinals). Errors: the file's,
  // or InvalidData for damaged column bytes.
  [[nodiscard]] IoResult<std::shared_ptr<const Column>> open_as_u64() const;

 private:
  FileSlice bytes_;
  ColumnType type_;
};

}  // namespace quorlin
