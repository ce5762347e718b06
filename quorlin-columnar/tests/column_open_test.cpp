/*
 * Builds column bytes by hand and checks that the open functions read them. A u64 column is a
 * serialized index, then the encoded values, then the index length as a little-endian u32. A bytes
 * column puts an sstable dictionary in front of such a column and ends with the dictionary length.
 * The tests open full, optional and multivalued columns, typed columns, bytes columns, and damaged
 * or cut buffers. They also open each column type of a columnar file through open_column_as_u64.
 */
#include <gtest/gtest.h>

#include "column_index_test_support.h"
#include "columnar_test_support.h"
#include "quorlin/columnar/column.h"
#include "quorlin/columnar/compact_space_writer.h"
#include "quorlin/sstable/sstable_writer.h"

namespace quorlin {
namespace {

using testing::serialize_index;
using Bytes = std::vector<uint8_t>;

// Writes the low byte first and always exactly four bytes. For example, 1 becomes {0x01, 0x00,
// 0x00, 0x00}.
void append_u32(Bytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A u64-mapped column: index, values, u32 index length.
Bytes u64_column(const ColumnIndexDescriptor& index, const std::vector<uint64_t>& values) {
  // The index bytes come first, so index_len is their count. The opener uses the trailing u32 to
  // split the index from the values.
  Bytes bytes = serialize_index(index);
  const auto index_len = static_cast<uint32_t>(bytes.size());
  VecByteSink values_sink;
  EXPECT_TRUE(serialize_u64_based_column_values(values, kColumnValuesCodecs, values_sink));
  bytes.insert(bytes.end(), values_sink.bytes().begin(), values_sink.bytes().end());
  // The length goes last, so the opener can find it at the end without knowing the sizes of the
  // index or the values.
  append_u32(bytes, index_len);
  return bytes;
}

Bytes bytes_column(const std::vector<std::string>& keys, const ColumnIndexDescriptor& index,
                   const std::vector<uint64_t>& ordinals) {
  // The dictionary keys are inserted in the given order with empty values. The ordinals column
  // follows the dictionary bytes.
  VecByteSink dictionary_sink;
  SSTableWriter<VoidValueWriter> dictionary(dictionary_sink);
  for (const std::string& key : keys) EXPECT_TRUE(dictionary.insert(key));
  EXPECT_TRUE(dictionary.finish());
  Bytes bytes = dictionary_sink.take_bytes();
  // The dictionary length is taken before anything else is appended, and it closes the buffer.
  const auto dictionary_len = static_cast<uint32_t>(bytes.size());
  const Bytes ordinal_column = u64_column(index, ordinals);
  bytes.insert(bytes.end(), ordinal_column.begin(), ordinal_column.end());
  append_u32(bytes, dictionary_len);
  return bytes;
}

SharedBytes shared(Bytes bytes) { return SharedBytes::from_vec(std::move(bytes)); }

TEST(Column, FullColumnBytesAndValues) {
  const Bytes bytes = u64_column(ColumnIndexDescriptor::full(), {10, 20, 30});
  // With a full index the first byte is code 0 and the last four bytes give an index length of 1.
  // The bytes in between are the encoded values, pinned so that any change to the format shows
  // here.
  EXPECT_EQ(bytes, (Bytes{0x00, 0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24, 0x01, 0x00, 0x00, 0x00}));
  const IoResult<Column> column = open_u64_column(shared(bytes));
  ASSERT_TRUE(column) << column.error();
  EXPECT_EQ(column->cardinality(), Cardinality::Full);
  EXPECT_EQ(column->values()->num_vals(), 3u);
  // first(row) returns the row's first value; here row r holds 10 * (r + 1).
  for (uint32_t row = 0; row < 3; ++row) EXPECT_EQ(column->first(row), 10 * (row + 1));
}

TEST(Column, RowsFindTheirValuesThroughTheIndex) {
  const Bytes optional = u64_column(
      ColumnIndexDescriptor::optional(6, std::make_unique<VecU32Source>(std::vector<uint32_t>{1, 4})), {7, 9});
  const IoResult<Column> sparse = open_u64_column(shared(optional));
  ASSERT_TRUE(sparse) << sparse.error();
  const std::vector<std::optional<uint64_t>> expected = {std::nullopt, 7, std::nullopt, std::nullopt, 9,
                                                         std::nullopt};
  for (uint32_t row = 0; row < 6; ++row) EXPECT_EQ(sparse->first(row), expected[row]) << row;

  const Bytes multivalued = u64_column(
      ColumnIndexDescriptor::multivalued(std::make_unique<VecU32Source>(std::vector<uint32_t>{0, 2, 2, 3})),
      {5, 6, 8});
  const IoResult<Column> multi = open_u64_column(shared(multivalued));
  ASSERT_TRUE(multi) << multi.error();
  const std::vector<std::vector<uint64_t>> rows = {{5, 6}, {}, {8}};
  for (uint32_t row = 0; row < 3; ++row) {
    std::vector<uint64_t> values;
    multi->values_for_row(row, values);
    EXPECT_EQ(values, rows[row]) << row;
  }
}

TEST(Column, TypedColumnsMapTheStoredNumbers) {
  // The stored numbers are the to_u64 forms of the int64 values, and the typed column maps them
  // back with the same mapping.
  const Bytes bytes = u64_column(ColumnIndexDescriptor::full(), {to_u64(int64_t{-5}), to_u64(int64_t{7})});
  const IoResult<TypedColumn<int64_t>> column = open_typed_column<int64_t>(shared(bytes));
  ASSERT_TRUE(column) << column.error();
  EXPECT_EQ(column->first(0), -5);
  EXPECT_EQ(column->first(1), 7);
}

TEST(Column, DamagedColumnsAreRefused) {
  const Bytes good = u64_column(ColumnIndexDescriptor::full(), {10, 20, 30});
  Bytes bad_codec = good;
  // Byte 1 is the first byte after the full index code, so the values codec reads 3.
  bad_codec[1] = 3;
  Bytes bad_index = good;
  // Setting an unknown cardinality as well shows that the index is checked before the values
  // codec.
  bad_index[0] = 5;
  bad_index[1] = 3;
  // "no codec byte" gives index length 1, then the full index and no value bytes. "empty index"
  // gives index length 0. "index past the bytes" claims 3 index bytes where only 2 precede the
  // footer. The last case stores 4294967295 to test a length near overflow.
  const std::vector<testing::ErrorCase> cases = {
      {"codec 3", bad_codec, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"no codec byte", {0x00, 0x01, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"index first", bad_index, IoErrorKind::InvalidData, "Invalid data"},
      {"empty index", {0x00, 0x00, 0x00, 0x00}, IoErrorKind::UnexpectedEof,
       "Failed to deserialize column index. Empty buffer."},
      {"too short", {0x01, 0x00, 0x00}, IoErrorKind::InvalidData, "Column too short"},
      {"index past the bytes", {0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, IoErrorKind::InvalidData,
       "Column index length out of range"},
      {"index length near 2^32", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, IoErrorKind::InvalidData,
       "Column index length out of range"},
  };
  for (const testing::ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_io_error(open_u64_column(shared(c.bytes)), c.kind, c.message);
  }
  // Every cut of a good column is refused or opens within its bytes.
  for (size_t len = 0; len < good.size(); ++len) {
    (void)open_u64_column(shared(Bytes(good.begin(), good.begin() + len)));
  }
}

TEST(BytesColumn, OpensTheDictionaryAndTheOrdinals) {
  // Keys apple, pear and plum get ordinals 0, 1 and 2, so row 0 with ordinal 2 reads "plum".
  const Bytes bytes = bytes_column({"apple", "pear", "plum"}, ColumnIndexDescriptor::full(), {2, 0, 1, 0});
  const IoResult<BytesColumn> column = open_bytes_column(shared(bytes));
  ASSERT_TRUE(column) << column.error();
  EXPECT_EQ(column->dictionary.num_terms(), 3u);
  const IoResult<std::optional<std::vector<uint8_t>>> term = column->dictionary.ord_to_term(*column->ordinals.first(0));
  ASSERT_TRUE(term && term->has_value());
  EXPECT_EQ(std::string(term->value().begin(), term->value().end()), "plum");
  EXPECT_EQ(column->ordinals.first(3), 0u);

  // A dictionary with no keys and a column with no rows still open, with zero terms.
  const IoResult<BytesColumn> empty = open_bytes_column(shared(bytes_column({}, ColumnIndexDescriptor::full(), {})));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dictionary.num_terms(), 0u);
}

TEST(BytesColumn, DamagedColumnsAreRefused) {
  const Bytes good = bytes_column({"a", "b"}, ColumnIndexDescriptor::full(), {1, 0});
  Bytes past = good;
  // The last four bytes are the dictionary length. Raising its two low bytes to 0xFF points past
  // the end of the buffer.
  past[past.size() - 4] = 0xFF;
  past[past.size() - 3] = 0xFF;
  Bytes short_dictionary = good;
  // Lowering the length's low byte by one moves the split between the dictionary and the ordinals;
  // any error is accepted.
  short_dictionary[short_dictionary.size() - 4] -= 1;
  // One byte cannot hold the four-byte dictionary length.
  testing::expect_io_error(open_bytes_column(shared(Bytes{0x01})), IoErrorKind::InvalidData, "Column too short");
  testing::expect_io_error(open_bytes_column(shared(past)), IoErrorKind::InvalidData,
                           "Column dictionary length out of range");
  EXPECT_FALSE(open_bytes_column(shared(short_dictionary)).has_value());
  for (size_t len = 0; len < good.size(); ++len) {
    (void)open_bytes_column(shared(Bytes(good.begin(), good.begin() + len)));
  }
}

Bytes ip_addr_column(const std::vector<Ipv6Addr>& values) {
  // The values of an IP column follow a full index, coded through a compact space.
  Bytes bytes = serialize_index(ColumnIndexDescriptor::full());
  const auto index_len = static_cast<uint32_t>(bytes.size());
  std::vector<U128> numbers;
  for (const Ipv6Addr& value : values) numbers.push_back(ip_to_u128(value));
  // The u128 forms are sorted before the compact space is built, while the addresses themselves
  // are written in row order.
  std::sort(numbers.begin(), numbers.end());
  VecByteSink sink;
  EXPECT_TRUE(write_compact_space_values(sink, values, build_compact_space(numbers, static_cast<uint32_t>(values.size()))));
  bytes.insert(bytes.end(), sink.bytes().begin(), sink.bytes().end());
  append_u32(bytes, index_len);
  return bytes;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Column, OpensEveryColumnTypeAsU64) {
  const std::vector<Ipv6Addr> addresses = {ip_from_u128(9), ip_from_u128(2), ip_from_u128(5)};
  // A columnar file with three columns of 3 rows each: an i64 column, an IP column and a string
  // column.
  const Bytes file = testing::write_columnar(
      {{"b", ColumnType::I64, as_text(u64_column(ColumnIndexDescriptor::full(), {to_u64(int64_t{-1}), 4, 9}))},
       {"ip", ColumnType::IpAddr, as_text(ip_addr_column(addresses))},
       {"s", ColumnType::Str, as_text(bytes_column({"x", "y"}, ColumnIndexDescriptor::full(), {1, 1, 0}))}},
      3);
  const auto reader = testing::open_columnar(file);
  ASSERT_TRUE(reader) << reader.error();
  // Looks up the one column with this name, opens it as u64 with its stored type, and collects the
  // first value of rows 0 to 2.
  auto first_values = [&](std::string_view name) {
    const std::vector<ColumnHandle> handles = (*reader)->find_columns(name).value();
    EXPECT_EQ(handles.size(), 1u);
    const IoResult<Column> column = open_column_as_u64(handles.at(0).column_type(), handles.at(0).read_bytes().value());
    EXPECT_TRUE(column) << column.error();
    std::vector<uint64_t> values;
    for (uint32_t row = 0; row < 3; ++row) values.push_back(column->first(row).value());
    return values;
  };
  EXPECT_EQ(first_values("b"), (std::vector<uint64_t>{to_u64(int64_t{-1}), 4, 9}));
  // A string column read as u64 yields its dictionary ordinals.
  EXPECT_EQ(first_values("s"), (std::vector<uint64_t>{1, 1, 0}));
  // Codes keep the addresses' order.
  const std::vector<uint64_t> codes = first_values("ip");
  // Row 1 holds address 2, row 2 holds 5 and row 0 holds 9, so their codes must rise in that row
  // order.
  EXPECT_LT(codes[1], codes[2]);
  EXPECT_LT(codes[2], codes[0]);

  // A full index and a header without the compact space after it.
  const Bytes damaged =
      testing::write_columnar({{"ip", ColumnType::IpAddr, std::string("\x00\x81\x01\x01\x00\x00\x00", 7)}}, 3);
  const auto damaged_reader = testing::open_columnar(damaged);
  // The damaged file itself still opens; only opening the column as u64 fails.
  ASSERT_TRUE(damaged_reader);
  const ColumnHandle handle = (*damaged_reader)->find_columns("ip").value().at(0);
  EXPECT_FALSE(open_column_as_u64(handle.column_type(), handle.read_bytes().value()).has_value());
}

}  // namespace
}  // namespace quorlin
