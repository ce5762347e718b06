// ColumnarReader: the opened columnar file of a segment (the ".fast" body):
// finds and lists its columns through the column directory.
//
// File layout (L bytes, D = directory length, integers little-endian):
//   0           column data, one column after another in key order
//   L − 20 − D  column directory: a sorted-string table from column key
//               (column_key.h) to the column's byte range in the file
//   L − 20      u64 D, u32 num_rows, u32 version 1, magic 02 71 77 42
// The writing side is columnar_serializer.h.
//
// Every length and range read from the file is checked: damage gives an
// IoError of kind InvalidData (or the directory's own errors), never a read
// outside the file. Immutable after opening; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/columnar/column_handle.h"
#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/sstable/sstable_dictionary.h"
#include "quorlin/sstable/value_range.h"

namespace quorlin {

class ColumnarReader {
 public:
  using Directory = SSTableDictionary<RangeValueReader>;

  // Opens the columnar held by `body` (the bytes before the engine's file
  // footer). Errors (InvalidData): a body shorter than 20 bytes, a version
  // or magic other than 1 and 02 71 77 42 ("Invalid data"), a directory
  // length past the body; the directory's own errors; read errors.
  [[nodiscard]] static IoResult<std::shared_ptr<const ColumnarReader>> open(const FileSlice& body);

  // Rows (documents) of the segment, from the footer.
  uint32_t num_rows() const { return num_rows_; }
  const Directory& directory() const { return directory_; }
  // Bytes [0, L − 20 − D): the columns.
  const FileSlice& column_data() const { return column_data_; }

  // The columns named exactly `name`, in ascending type code. Errors
  // (InvalidData): "Empty column name.", "Unknown column code `N`", a range
  // outside the column data; the directory's.
  [[nodiscard]] IoResult<std::vector<ColumnHandle>> find_columns(std::string_view name) const;
  // Every column with its name (invalid UTF-8 replaced by U+FFFD), in key
  // order. Errors: as find_columns, and a key shorter than two bytes.
  [[nodiscard]] IoResult<std::vector<std::pair<std::string, ColumnHandle>>> list_columns() const;

 private:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Use open().
  ColumnarReader(Passkey, Directory directory, FileSlice column_data, uint32_t num_rows)
      : directory_(std::move(directory)), column_data_(std::move(column_data)), num_rows_(num_rows) {}

 private:
  [[nodiscard]] IoResult<ColumnHandle> handle(std::span<const uint8_t> key, const ByteRange& range) const;

  Directory directory_;
  FileSlice column_data_;
  uint32_t num_rows_;
};

}  // namespace quorlin
