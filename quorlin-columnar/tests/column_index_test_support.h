// Builders shared by the column index tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/column_index_writer.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin::testing {

// The message of the panic `action` throws, or "no panic".
inline std::string panic_message(const std::function<void()>& action) {
  try {
    action();
  } catch (const Panic& panic) {
    return panic.message();
  }
  return "no panic";
}

inline std::vector<uint8_t> serialize_index(const ColumnIndexDescriptor& descriptor) {
  VecByteSink sink;
  const IoResult<uint32_t> written = serialize_column_index(descriptor, sink);
  EXPECT_TRUE(written.has_value());
  if (written) {
    EXPECT_EQ(*written, sink.bytes().size());
  }
  return sink.take_bytes();
}

inline std::vector<uint8_t> serialize_optional(uint32_t num_rows, std::vector<uint32_t> rows) {
  return serialize_index(
      ColumnIndexDescriptor::optional(num_rows, std::make_unique<VecU32Source>(std::move(rows))));
}

inline std::vector<uint8_t> serialize_multivalued(std::vector<uint32_t> start_offsets) {
  return serialize_index(
      ColumnIndexDescriptor::multivalued(std::make_unique<VecU32Source>(std::move(start_offsets))));
}

inline IoResult<ColumnIndex> open_index(std::vector<uint8_t> bytes) {
  return open_column_index(SharedBytes::from_vec(std::move(bytes)));
}

// Bytes that must fail to open with this kind and message.
struct ErrorCase {
  const char* name;
  std::vector<uint8_t> bytes;
  IoErrorKind kind;
  const char* message;
};

// Checks that `result` failed with the given kind and message.
template <typename T>
void expect_io_error(const IoResult<T>& result, IoErrorKind kind, std::string_view message) {
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().message(), message);
}

// Every non-null row of an opened optional index, by contains().
inline std::vector<uint32_t> non_null_rows(const OptionalIndex& index) {
  std::vector<uint32_t> rows;
  for (uint32_t row = 0; row < index.num_rows(); ++row) {
    if (index.contains(row)) rows.push_back(row);
  }
  return rows;
}

}  // namespace quorlin::testing
