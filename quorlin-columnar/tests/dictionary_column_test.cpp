// Bytes and str columns: the dictionary of distinct values, ordinals in
// place of the recorded ids, and the column's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "columnar_writer_test_support.h"
#include "quorlin/columnar/columnar_writer.h"
#include "sstable_test_support.h"

namespace quorlin {
namespace {

using testing::serialize_columnar;
using testing::StoredColumn;
using Rows = std::vector<std::vector<uint64_t>>;

// Each row stores its value's position in the sorted dictionary, not its first-seen position. For
// example, "b", "a", "b" gives dictionary a, b and ordinals 1, 0, 1. Str and Bytes columns must
// agree.
TEST(DictionaryColumn, OrdinalsFollowTheSortedDictionary) {
  const struct {
    const char* name;
    std::vector<std::string> values;  // one per row
    std::vector<std::string> dictionary;
    Rows ordinals;
  } cases[] = {
      {"first seen is not first sorted", {"b", "a", "b"}, {"a", "b"}, {{1}, {0}, {1}}},
      {"a prefix sorts first", {"ab", "a"}, {"a", "ab"}, {{1}, {0}}},
      {"empty value", {"x", ""}, {"", "x"}, {{1}, {0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ColumnType type : {ColumnType::Str, ColumnType::Bytes}) {
      ColumnarWriter writer;
      for (uint32_t row = 0; row < c.values.size(); ++row) {
        if (type == ColumnType::Str) {
          writer.record_str(row, "d", c.values[row]);
        } else {
          writer.record_bytes(row, "d", testing::span_of(c.values[row]));
        }
      }
      const auto num_rows = static_cast<uint32_t>(c.values.size());
      const StoredColumn column = StoredColumn::read(serialize_columnar(writer, num_rows), "d", num_rows);
      EXPECT_EQ(column.type, type);
      // The dictionary bytes must equal a void-valued table built from the sorted distinct values.
      EXPECT_EQ(column.dictionary, testing::write_void_table(c.dictionary));
      EXPECT_EQ(column.rows, c.ordinals);
    }
  }
}

// Row 1 records c, a, c. Sorting gives ordinals 0, 2, 2, while leaving the flag off keeps 2, 0, 2.
// Duplicates stay in both cases, and row 2 has no values at all.
TEST(DictionaryColumn, SortValuesFlagOrdersEachRow) {
  for (const bool sort_values : {true, false}) {
    SCOPED_TRACE(sort_values);
    ColumnarWriter writer;
    writer.register_column("facet", ColumnType::Str, sort_values);
    writer.record_str(0, "facet", "b");
    for (const char* value : {"c", "a", "c"}) writer.record_str(1, "facet", value);
    const StoredColumn column = StoredColumn::read(serialize_columnar(writer, 3), "facet", 3);
    EXPECT_EQ(column.cardinality, Cardinality::Multivalued);
    // a 0, b 1, c 2
    EXPECT_EQ(column.rows, sort_values ? (Rows{{1}, {0, 2, 2}, {}}) : (Rows{{1}, {2, 0, 2}, {}}));
  }
}

TEST(DictionaryColumn, OptionalBytesColumnLayout) {
  ColumnarWriter writer;
  writer.register_column("b", ColumnType::Bytes);
  writer.record_bytes(1, "b", testing::span_of("v"));
  const StoredColumn column = StoredColumn::read(serialize_columnar(writer, 3), "b", 3);
  // The column index sits right after the dictionary in the column's bytes and is `index_len`
  // bytes long.
  const std::vector<uint8_t> index(column.bytes.begin() + column.dictionary.size(),
                                   column.bytes.begin() + column.dictionary.size() + column.index_len);
  // Optional, VInt 3, sparse block of in-block row 1, meta of block 0 with
  // one row, one block.
  EXPECT_EQ(index, (std::vector<uint8_t>{0x01, 0x83, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
  // Only row 1 of the three rows has a value, and that value is ordinal 0.
  EXPECT_EQ(column.rows, (Rows{{}, {0}, {}}));
  EXPECT_EQ(column.dictionary, testing::write_void_table({"v"}));
}

}  // namespace
}  // namespace quorlin
