// ColumnarSerializer: writes a columnar file (layout in columnar_reader.h):
// each column's bytes straight to the output, its key and byte range into
// the column directory, and at the end the directory and the footer. The
// column writers and the columnar merge both end their files through it;
// write_empty_columnar writes the file of a segment without fast values.
//
// The output is borrowed and must outlive the serializer. One thread; not
// movable (the directory writes into the serializer's own buffer).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/columnar/column_type.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/sstable/sstable_writer.h"
#include "quorlin/sstable/value_range.h"

namespace quorlin {

class ColumnarSerializer {
 public:
  explicit ColumnarSerializer(ByteSink& output);
  ColumnarSerializer(const ColumnarSerializer&) = delete;
  ColumnarSerializer& operator=(const ColumnarSerializer&) = delete;

  // Begins the column (name, type) and returns the sink its bytes go to;
  // the sink counts them. Preconditions: no column is open; columns come in
  // strictly increasing key order (the directory panics otherwise).
  ByteSink& start_column(std::span<const uint8_t> name, ColumnType type);
  // Records the open column's key and byte range in the directory. Errors:
  // the directory's (none for an in-memory buffer).
  [[nodiscard]] IoResult<void> finish_column();
  // Writes the directory, u64 directory length, u32 num_rows, u32 1 and the
  // magic, then flushes the output. Call once, with no column open. Errors:
  // the output's; what was written stays.
  [[nodiscard]] IoResult<void> finish(uint32_t num_rows);

  // Column bytes written so far: the offset of the next column byte.
  uint64_t written() const { return counter_.written(); }

 private:
  ByteSink* output_;
  CountingSink counter_;
  VecByteSink directory_bytes_;
  SSTableWriter<RangeValueWriter> directory_;
  std::vector<uint8_t> key_;
  uint64_t column_start_ = 0;
  bool column_open_ = false;
};

// Writes the 52-byte columnar of a segment without any column: the empty
// directory table, its length 32, num_rows, the version and the magic.
// Errors: the output's.
[[nodiscard]] IoResult<void> write_empty_columnar(uint32_t num_rows, ByteSink& output);

}  // namespace quorlin
