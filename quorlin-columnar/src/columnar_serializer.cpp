// Columnar file writing: see columnar_reader.h for the layout.
#include "quorlin/columnar/columnar_serializer.h"

#include "quorlin/columnar/column_key.h"
#include "quorlin/columnar/columnar_format.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {
// counter_ wraps the output and counts the bytes written, so each column's range is an offset from
// the start of this output. The directory is built in memory in directory_bytes_.
ColumnarSerializer::ColumnarSerializer(ByteSink& output)
    : output_(&output), counter_(output), directory_(directory_bytes_) {}

// Only one column may be open at a time. Column bytes must go through the returned counting sink,
// or the range recorded by finish_column misses them.
ByteSink& ColumnarSerializer::start_column(std::span<const uint8_t> name, ColumnType type) {
  QUORLIN_ASSERT(!column_open_);
  prepare_column_key(name, type, key_);
  column_start_ = counter_.written();
  column_open_ = true;
  return counter_;
}

IoResult<void> ColumnarSerializer::finish_column() {
  QUORLIN_ASSERT(column_open_);
  column_open_ = false;
  return directory_.insert(key_, ByteRange{column_start_, counter_.written()});
}

// Writes the directory after all columns, then the 8+4+8-byte footer (directory length, row count,
// magic) that ColumnarReader::open parses.
IoResult<void> ColumnarSerializer::finish(uint32_t num_rows) {
  QUORLIN_ASSERT(!column_open_);
  QUORLIN_TRY(directory_.finish());
  const std::vector<uint8_t>& directory = directory_bytes_.bytes();
  QUORLIN_TRY(output_->write(directory));
  std::vector<uint8_t> footer;
  footer.reserve(kColumnarFooterLen);
  append_u64_le(footer, directory.size());
  append_u32_le(footer, num_rows);
  append_u64_le(footer, kColumnarVersionAndMagic);
  QUORLIN_TRY(output_->write(footer));
  return output_->flush();
}

// Produces a file with only an empty directory and a footer.
IoResult<void> write_empty_columnar(uint32_t num_rows, ByteSink& output) {
  ColumnarSerializer serializer(output);
  return serializer.finish(num_rows);
}

}  // namespace quorlin
