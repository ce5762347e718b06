// Builders shared by the columnar tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/columnar/columnar_serializer.h"

namespace quorlin::testing {

using Bytes = std::vector<uint8_t>;

struct ColumnSpec {
  std::string name;
  ColumnType type;
  std::string bytes;
};

// A columnar of the given columns (in key order), each holding its bytes.
inline Bytes write_columnar(const std::vector<ColumnSpec>& columns, uint32_t num_rows) {
  VecByteSink sink;
  // Per column, start_column hands back the sink for that column's bytes and finish_column closes
  // it before the next column starts; finish(num_rows) then writes the directory and footer.
  ColumnarSerializer serializer(sink);
  for (const ColumnSpec& column : columns) {
    // Names and contents are viewed as raw bytes, so a name may carry a 0 byte.
    const std::span<const uint8_t> name(reinterpret_cast<const uint8_t*>(column.name.data()), column.name.size());
    ByteSink& out = serializer.start_column(name, column.type);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(column.bytes.data()), column.bytes.size());
    EXPECT_TRUE(out.write(bytes).has_value());
    EXPECT_TRUE(serializer.finish_column().has_value());
  }
  EXPECT_TRUE(serializer.finish(num_rows).has_value());
  return sink.take_bytes();
}

// The bytes are taken by value and moved into the shared buffer the reader keeps.
inline IoResult<std::shared_ptr<const ColumnarReader>> open_columnar(Bytes bytes) {
  return ColumnarReader::open(FileSlice(SharedBytes::from_vec(std::move(bytes))));
}

// Returns the whole stored column as read_bytes gives it (dictionary and index included), copied
// byte for byte into a string.
inline std::string text_of(const ColumnHandle& handle) {
  const SharedBytes bytes = handle.read_bytes().value();
  return std::string(bytes.as_slice().begin(), bytes.as_slice().end());
}

}  // namespace quorlin::testing
