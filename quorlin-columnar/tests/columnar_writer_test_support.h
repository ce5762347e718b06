// Helpers shared by the recording and columnar writer tests.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/columnar/compact_space_reader.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin::testing {

// Expects `action` to stop the thread with exactly `text`.
inline void expect_panic(const std::function<void()>& action, const std::string& text) {
  // Only Panic is caught: any other exception escapes, and a normal return records a failure
  // instead.
  try {
    action();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& panic) {
    // The message must match exactly.
    EXPECT_EQ(panic.message(), text);
  }
}

inline std::vector<uint8_t> serialize_columnar(ColumnarWriter& writer, uint32_t num_rows,
                                               std::optional<std::span<const uint32_t>> old_to_new = std::nullopt) {
  VecByteSink sink;
  // A failed serialize is recorded as a test failure, and whatever reached the sink is still
  // returned.
  EXPECT_TRUE(writer.serialize(num_rows, old_to_new, sink).has_value());
  return sink.take_bytes();
}

// One column of a columnar file, decoded: its bytes and, per row, its stored
// values (u64 codes; ordinals for bytes and str columns) or IP addresses.
struct StoredColumn {
  ColumnType type{};
  // The column's full bytes as the reader hands them over, dictionary and trailing lengths
  // included.
  std::vector<uint8_t> bytes;
  // The length of the column index, which comes first in the bytes after any dictionary.
  uint32_t index_len = 0;
  // Bytes and str columns: the dictionary's sorted-string table.
  std::vector<uint8_t> dictionary;
  Cardinality cardinality{};
  // The stored values for each row; left empty for IP columns.
  std::vector<std::vector<uint64_t>> rows;
  std::vector<Ipv6Addr> ip_values;
  // The compact-space code for each entry of ip_values, at the same position.
  std::vector<uint64_t> ip_codes;

  // All rows' values flattened in row order.
  std::vector<uint64_t> values() const {
    std::vector<uint64_t> all;
    for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
    return all;
  }

  // The only column named `name` in `file`, of `num_rows` rows.
  static StoredColumn read(std::vector<uint8_t> file, std::string_view name, uint32_t num_rows) {
    StoredColumn column;
    // The file is moved into a shared buffer and opened; if no column matches, handles is empty
    // and at(0) throws std::out_of_range.
    const auto reader = ColumnarReader::open(FileSlice(SharedBytes::from_vec(std::move(file)))).value();
    const std::vector<ColumnHandle> handles = reader->find_columns(name).value();
    EXPECT_EQ(handles.size(), 1u);
    column.type = handles.at(0).column_type();
    SharedBytes bytes = handles[0].read_bytes().value();
    column.bytes.assign(bytes.as_slice().begin(), bytes.as_slice().end());
    if (column.type == ColumnType::Bytes || column.type == ColumnType::Str) {
      // Bytes and str columns end with a u32 little-endian dictionary length. The dictionary comes
      // first, and dropping it along with those 4 bytes leaves a column laid out like the others.
      const uint32_t dictionary_len = load_u32_le(bytes.as_slice().data() + bytes.len() - 4);
      column.dictionary.assign(column.bytes.begin(), column.bytes.begin() + dictionary_len);
      bytes = bytes.slice(dictionary_len, bytes.len() - 4);
    }
    // That layout ends with a u32 index length: the index comes first, then the values up to the
    // final 4 bytes.
    column.index_len = load_u32_le(bytes.as_slice().data() + bytes.len() - 4);
    const ColumnIndex index = open_column_index(bytes.slice(0, column.index_len)).value();
    column.cardinality = index.cardinality();
    const SharedBytes values = bytes.slice(column.index_len, bytes.len() - 4);
    if (column.type == ColumnType::IpAddr) {
      const auto ips = open_compact_space_column_values(values).value();
      const CompactCodeView codes(ips);
      // IP values are listed by position among the values, not grouped per row.
      for (uint32_t i = 0; i < ips->num_vals(); ++i) {
        column.ip_values.push_back(ips->get_val(i));
        column.ip_codes.push_back(codes.get_val(i));
      }
      return column;
    }
    const auto stored = open_u64_based_column_values<uint64_t>(values).value();
    for (uint32_t row = 0; row < num_rows; ++row) {
      std::vector<uint64_t>& row_values = column.rows.emplace_back();
      // value_row_ids gives row r's half-open range of positions in the stored values.
      const RowIdRange range = index.value_row_ids(row);
      for (uint32_t i = range.start; i < range.end; ++i) row_values.push_back(stored->get_val(i));
    }
    return column;
  }
};

}  // namespace quorlin::testing
