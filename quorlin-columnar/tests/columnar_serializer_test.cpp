/*
 * Checks the columnar serializer's byte layout. It covers the 52-byte file written for a segment
 * with no columns, and checks that such files reopen through the reader for any 32-bit row count.
 * It also covers how a column name and type become a directory key, and that the directory maps
 * each key to its column's contiguous byte range. Finally, a sink that runs out of room must
 * surface as a StorageFull error.
 */
#include "quorlin/columnar/columnar_serializer.h"

#include <gtest/gtest.h>

#include "columnar_test_support.h"
#include "failing_sink.h"
#include "quorlin/columnar/column_key.h"
#include "quorlin/common/binary.h"
#include "quorlin/sstable/value_range.h"

namespace quorlin {
namespace {

using testing::Bytes;

TEST(ColumnarSerializer, EmptyColumnarIs52Bytes) {
  VecByteSink sink;
  // 0x04030201 is written little-endian, so it shows up as 1, 2, 3, 4 in the num_rows field below.
  ASSERT_TRUE(write_empty_columnar(0x04030201, sink));
  // The first 32 bytes are the directory, as the length field states, and the last 20 are the
  // footer (directory length, num_rows, format version, magic): 32 + 20 = 52.
  const Bytes expected = {
      0, 0, 0, 0,                    // directory: end of the blocks
      0, 0, 0, 0, 0, 0, 0, 0,        // directory index
      4, 0, 0, 0, 0, 0, 0, 0,        // directory footer: index offset
      0, 0, 0, 0, 0, 0, 0, 0,        // number of keys
      3, 0, 0, 0,                    // sorted-string-table version
      32, 0, 0, 0, 0, 0, 0, 0,       // directory length
      1, 2, 3, 4,                    // num_rows
      1, 0, 0, 0,                    // format version
      0x02, 0x71, 0x77, 0x42,        // magic
  };
  EXPECT_EQ(sink.bytes(), expected);
}

TEST(ColumnarSerializer, EmptyColumnarReopens) {
  // 4000000000 is beyond the int32 range, so the row count has to round-trip as an unsigned 32-bit
  // value.
  for (const uint32_t num_rows : {0u, 1u, 4000000000u}) {
    VecByteSink sink;
    ASSERT_TRUE(write_empty_columnar(num_rows, sink));
    auto reader = testing::open_columnar(sink.take_bytes());
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ((*reader)->num_rows(), num_rows);
    EXPECT_EQ((*reader)->column_data().len(), 0u);
    EXPECT_EQ((*reader)->directory().num_terms(), 0u);
    EXPECT_TRUE((*reader)->find_columns("a").value().empty());
    EXPECT_TRUE((*reader)->find_columns("").value().empty());
    EXPECT_TRUE((*reader)->list_columns().value().empty());
  }
}

TEST(ColumnarSerializer, ColumnKeys) {
  struct Case {
    std::string name;
    ColumnType type;
    Bytes key;
  };
  // A key is the name bytes, a 0 separator, then one type code byte; a 0 byte inside the name is
  // written as '0', so the separator stays the only 0 before the code.
  const Case cases[] = {
      {"a", ColumnType::I64, {'a', 0, 0}},
      {"ab", ColumnType::DateTime, {'a', 'b', 0, 7}},
      {std::string("a\0b", 3), ColumnType::Str, {'a', '0', 'b', 0, 4}},
      {"", ColumnType::IpAddr, {0, 6}},
  };
  // The key starts non-empty so each case shows that prepare_column_key replaces the buffer's
  // contents rather than appending to them.
  Bytes key = {9, 9, 9};
  for (const Case& c : cases) {
    prepare_column_key(c.name, c.type, key);
    EXPECT_EQ(key, c.key) << c.name;
  }
}

TEST(ColumnarSerializer, DirectoryMapsKeysToContiguousRanges) {
  const Bytes file = testing::write_columnar(
      {{"a", ColumnType::U64, "1234"}, {"a", ColumnType::DateTime, ""}, {"a.b", ColumnType::Str, "xyz"}}, 10);
  // The footer's first 8 bytes, 20 bytes from the end, hold the directory length, and the
  // directory sits just before the footer.
  const uint64_t directory_len = load_u64_le(file.data() + file.size() - 20);
  auto directory = SSTableDictionary<RangeValueReader>::open(
      FileSlice(SharedBytes::from_vec(Bytes(file.end() - 20 - static_cast<ptrdiff_t>(directory_len), file.end() - 20))));
  ASSERT_TRUE(directory);
  auto stream = directory->stream().value();
  std::vector<std::pair<Bytes, ByteRange>> entries;
  while (stream.advance().value()) entries.emplace_back(Bytes(stream.key().begin(), stream.key().end()), stream.value());
  // Keys sort by name, then type code (U64's 1 before DateTime's 7); the empty DateTime column
  // gets the zero-length range from 4 to 4, so the ranges stay contiguous.
  const std::vector<std::pair<Bytes, ByteRange>> expected = {
      {{'a', 0, 1}, {0, 4}},
      {{'a', 0, 7}, {4, 4}},
      {{'a', '.', 'b', 0, 4}, {4, 7}},
  };
  EXPECT_EQ(entries, expected);
  // 7 = 4 + 0 + 3 column bytes, which come before the directory.
  EXPECT_EQ(file.size(), 7 + directory_len + 20);
}

TEST(ColumnarSerializer, ReturnsOutputErrors) {
  // Every budget is below the 52 bytes needed: 31 and 32 fall at the end of the 32-byte directory,
  // and 51 leaves only the last byte unwritten.
  for (const size_t budget : {0, 31, 32, 51}) {
    testing::FailingSink sink(budget);
    auto result = write_empty_columnar(7, sink);
    ASSERT_FALSE(result.has_value()) << budget;
    EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
  }
}

}  // namespace
}  // namespace quorlin
