// ColumnarWriter::serialize: file bytes, column order, cardinalities, value
// mappings, sorted segments, IP address columns and write failures. Columns
// are read back through the columnar reader, the column index and the codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "columnar_test_support.h"
#include "columnar_writer_test_support.h"
#include "failing_sink.h"
#include "quorlin/columnar/columnar_writer.h"

namespace quorlin {
namespace {

using testing::Bytes;
using testing::serialize_columnar;
using testing::StoredColumn;

// Bit 63; flipping it maps signed values to u64 while keeping their order, so i64 -1 becomes
// 0x7FFFFFFFFFFFFFFF and 1 becomes 0x8000000000000001.
constexpr uint64_t kTopBit = uint64_t{1} << 63;

// A writer holding the U64 column "n" with the given (row, value) pairs.
ColumnarWriter u64_column(const std::vector<std::pair<uint32_t, uint64_t>>& values) {
  ColumnarWriter writer;
  // Registering as U64 pins the type; unregistered, small u64 values would be stored as I64.
  writer.register_column("n", ColumnType::U64);
  for (const auto& [row, value] : values) writer.record_numerical_value(row, "n", NumericalValue::u64(value));
  return writer;
}

TEST(ColumnarWriterSerialize, WithoutValuesTheFileIsTheEmptyColumnar) {
  ColumnarWriter writer;
  // This is the same layout write_empty_columnar produces, with 0x01020304 showing up
  // little-endian as 04 03 02 01.
  const Bytes expected = {
      0, 0, 0, 0,                  // directory: end of the blocks
      0, 0, 0, 0, 0, 0, 0, 0,      // no block index
      4, 0, 0, 0, 0, 0, 0, 0,      // index offset
      0, 0, 0, 0, 0, 0, 0, 0,      // no key
      3, 0, 0, 0,                  // table version
      32, 0, 0, 0, 0, 0, 0, 0,     // directory length
      0x04, 0x03, 0x02, 0x01,      // num_rows
      1, 0, 0, 0, 0x02, 0x71, 0x77, 0x42,
  };
  EXPECT_EQ(serialize_columnar(writer, 0x01020304), expected);
}

TEST(ColumnarWriterSerialize, FullColumnBytes) {
  // Three rows with one value each make a Full column; the expected bytes pin its whole encoding,
  // so any change to the index or value codecs shows up here.
  ColumnarWriter writer = u64_column({{0, 10}, {1, 20}, {2, 30}});
  const StoredColumn column = StoredColumn::read(serialize_columnar(writer, 3), "n", 3);
  EXPECT_EQ(column.type, ColumnType::U64);
  EXPECT_EQ(column.bytes, (Bytes{0x00, 0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24, 0x01, 0x00, 0x00, 0x00}));
}

TEST(ColumnarWriterSerialize, DirectoryOrderAndContiguousRanges) {
  ColumnarWriter writer;
  // Columns are recorded out of key order; the directory still lists them sorted by key.
  writer.record_str(0, "a.b", "x");
  writer.record_datetime(0, "a", 5);
  writer.record_numerical_value(0, "a", NumericalValue::u64(kTopBit));  // U64 for good
  writer.record_bool(0, "ab", true);
  const auto reader = testing::open_columnar(serialize_columnar(writer, 1)).value();
  const auto columns = reader->list_columns().value();
  ASSERT_EQ(columns.size(), 4u);
  // "a" sorts first because its key continues with the 0 separator, which is below '.'; within
  // "a", U64's type code sorts before DateTime's, and '.' is below 'b', so "a.b" precedes "ab".
  const std::pair<std::string, ColumnType> expected[] = {
      {"a", ColumnType::U64}, {"a", ColumnType::DateTime}, {"a.b", ColumnType::Str}, {"ab", ColumnType::Bool}};
  uint64_t offset = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].first, expected[i].first);
    EXPECT_EQ(columns[i].second.column_type(), expected[i].second);
    const FileSlice& slice = columns[i].second.file_slice();
    // Each column starts where the previous one ended, and the last one ends at the column data's
    // length.
    EXPECT_EQ(slice.start(), offset) << i;
    offset = slice.end();
  }
  EXPECT_EQ(offset, reader->column_data().len());
}

TEST(ColumnarWriterSerialize, CardinalityAndRowsAsRecorded) {
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> values;  // (row, value)
    uint32_t num_rows;
    Cardinality cardinality;
    std::vector<std::vector<uint64_t>> rows;
  } cases[] = {
      {"values in rows 0 to 4 of 10",
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
       10,
       Cardinality::Optional,
       {{0}, {1}, {2}, {3}, {4}, {}, {}, {}, {}, {}}},
      {"values in rows 0 to 4 of 5", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 5, Cardinality::Full,
       {{0}, {1}, {2}, {3}, {4}}},
      {"rows 1 and 3 without value",
       {{0, 1}, {0, 2}, {2, 3}},
       4,
       Cardinality::Multivalued,
       {{1, 2}, {}, {3}, {}}},
      {"gap in the middle", {{0, 9}, {2, 8}}, 3, Cardinality::Optional, {{9}, {}, {8}}},
      {"registered, never recorded", {}, 2, Cardinality::Optional, {{}, {}}},
  };
  // Full needs a value in each of num_rows rows: values in rows 0 to 4 are Full for 5 rows but
  // Optional for 10, and a registered column with no values is Optional.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnarWriter writer = u64_column(c.values);
    const StoredColumn column = StoredColumn::read(serialize_columnar(writer, c.num_rows), "n", c.num_rows);
    EXPECT_EQ(column.cardinality, c.cardinality);
    EXPECT_EQ(column.rows, c.rows);
  }
}

TEST(ColumnarWriterSerialize, MultivaluedStartOffsets) {
  ColumnarWriter writer = u64_column({{0, 1}, {0, 2}, {2, 3}});
  const StoredColumn column = StoredColumn::read(serialize_columnar(writer, 4), "n", 4);
  // Cardinality byte, then the start offsets 0 2 2 3 3 bitpacked.
  const Bytes index(column.bytes.begin(), column.bytes.begin() + column.index_len);
  VecByteSink offsets;
  // Four rows take five offsets, with row r's values at positions from offsets[r] up to
  // offsets[r+1]: row 0 holds two values (0 to 2), rows 1 and 3 hold none, and row 2 holds one.
  // Encoding them with the same codecs makes the check about layout, not codec choice.
  ASSERT_TRUE(serialize_u64_based_column_values(std::vector<uint64_t>{0, 2, 2, 3, 3}, kStartOffsetsCodecs, offsets));
  Bytes expected = {2};
  expected.insert(expected.end(), offsets.bytes().begin(), offsets.bytes().end());
  EXPECT_EQ(index, expected);
}

// Each mapping turns value order into unsigned order. F64 negatives are bit-inverted and the rest
// get bit 63 flipped, so -0.0 maps to 0x7FFFFFFFFFFFFFFF, just below 0.0's kTopBit. Unregistered,
// a lone u64(3) yields I64, hence kTopBit | 3. Among floats, the u64 maximum converts to the
// double 2^64.
TEST(ColumnarWriterSerialize, ValuesKeepTheirOrderWhenMappedToU64) {
  const struct {
    const char* name;
    std::vector<NumericalValue> values;
    ColumnType type;
    std::vector<uint64_t> stored;
  } cases[] = {
      {"I64", {NumericalValue::i64(-1), NumericalValue::i64(1)}, ColumnType::I64,
       {0x7FFFFFFFFFFFFFFF, 0x8000000000000001}},
      {"U64 beyond i64", {NumericalValue::u64(kTopBit), NumericalValue::u64(3)}, ColumnType::U64, {kTopBit, 3}},
      {"I64 flag set by U64 values", {NumericalValue::u64(3)}, ColumnType::I64, {kTopBit | 3}},
      {"F64",
       {NumericalValue::f64(-1.5), NumericalValue::f64(-0.0), NumericalValue::f64(0.0), NumericalValue::f64(2.0)},
       ColumnType::F64,
       {~std::bit_cast<uint64_t>(-1.5), ~std::bit_cast<uint64_t>(-0.0), kTopBit,
        std::bit_cast<uint64_t>(2.0) ^ kTopBit}},
      {"integers among floats",
       {NumericalValue::i64(-2), NumericalValue::f64(0.5), NumericalValue::u64(std::numeric_limits<uint64_t>::max())},
       ColumnType::F64,
       {~std::bit_cast<uint64_t>(-2.0), std::bit_cast<uint64_t>(0.5) ^ kTopBit,
        std::bit_cast<uint64_t>(18446744073709551616.0) ^ kTopBit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnarWriter writer;
    // With one value per row, values() lists them in recording order.
    for (uint32_t row = 0; row < c.values.size(); ++row) writer.record_numerical_value(row, "n", c.values[row]);
    const auto num_rows = static_cast<uint32_t>(c.values.size());
    const StoredColumn column = StoredColumn::read(serialize_columnar(writer, num_rows), "n", num_rows);
    EXPECT_EQ(column.type, c.type);
    EXPECT_EQ(column.values(), c.stored);
  }
}

TEST(ColumnarWriterSerialize, DateTimeAndBoolColumns) {
  ColumnarWriter writer;
  writer.record_datetime(0, "d", -1000);
  writer.record_datetime(1, "d", 1000);
  writer.record_bool(0, "b", true);
  writer.record_bool(1, "b", false);
  const Bytes file = serialize_columnar(writer, 2);
  const StoredColumn date = StoredColumn::read(file, "d", 2);
  EXPECT_EQ(date.type, ColumnType::DateTime);
  // Date-times map like I64: -1000 becomes kTopBit - 1000.
  EXPECT_EQ(date.values(), (std::vector<uint64_t>{kTopBit - 1000, kTopBit + 1000}));
  const StoredColumn flags = StoredColumn::read(file, "b", 2);
  EXPECT_EQ(flags.type, ColumnType::Bool);
  EXPECT_EQ(flags.values(), (std::vector<uint64_t>{1, 0}));
}

TEST(ColumnarWriterSerialize, SortedSegmentRenumbersRows) {
  // Rows 0, 1, 2 become 2, 1, 0; row 1 holds 7 then 5, row 2 has no value.
  ColumnarWriter writer = u64_column({{0, 1}, {1, 7}, {1, 5}});
  // The str column's ordinals come from its sorted dictionary, not from recording order.
  writer.record_str(0, "s", "zero");
  writer.record_str(1, "s", "one");
  writer.record_str(2, "s", "two");
  const std::vector<uint32_t> old_to_new = {2, 1, 0};
  // old_to_new[old] = new: old row 0's value moves to row 2, old row 1's values 7 then 5 move to
  // row 1 in recording order, and the empty old row 2 becomes row 0.
  const Bytes file = serialize_columnar(writer, 3, old_to_new);
  EXPECT_EQ(StoredColumn::read(file, "n", 3).rows, (std::vector<std::vector<uint64_t>>{{}, {7, 5}, {1}}));
  // Ordinals: one 0, two 1, zero 2.
  EXPECT_EQ(StoredColumn::read(file, "s", 3).rows, (std::vector<std::vector<uint64_t>>{{1}, {0}, {2}}));
}

// Random columns of each kind against a model of their rows, with and without
// a sorted segment's renumbering.
TEST(ColumnarWriterSerialize, RandomColumnsMatchAModel) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Between 1 and 300 rows.
    const uint32_t num_rows = 1 + rng() % 300;
    ColumnarWriter writer;
    // Only "u" is registered and so stays U64; "i" takes I64 from its signed values.
    writer.register_column("u", ColumnType::U64);
    // Expected stored values per row; str columns hold their values until the
    // dictionary is known.
    std::map<std::string, std::vector<std::vector<uint64_t>>> model;
    std::vector<std::vector<std::string>> texts(num_rows);
    for (const char* name : {"u", "i", "b"}) model[name].resize(num_rows);
    for (uint32_t row = 0; row < num_rows; ++row) {
      // A row gets 0 values with chance 1/6, 1 with chance 1/2, and 2 or 3 with 1/6 each, so every
      // column mixes empty, single and repeated rows.
      const auto count = [&] { return std::array{0u, 1u, 1u, 1u, 2u, 3u}[rng() % 6]; };
      for (uint32_t n = count(); n > 0; --n) {
        // Values are multiples of 1000003, up to 999 * 1000003.
        const uint64_t value = rng() % 1000 * 1000003;
        writer.record_numerical_value(row, "u", NumericalValue::u64(value));
        model["u"][row].push_back(value);
      }
      for (uint32_t n = count(); n > 0; --n) {
        const int64_t value = static_cast<int64_t>(rng() % 2001) - 1000;
        writer.record_numerical_value(row, "i", NumericalValue::i64(value));
        model["i"][row].push_back(static_cast<uint64_t>(value) ^ kTopBit);
      }
      for (uint32_t n = count(); n > 0; --n) {
        const bool value = rng() % 2 == 0;
        writer.record_bool(row, "b", value);
        model["b"][row].push_back(value ? 1 : 0);
      }
      for (uint32_t n = count(); n > 0; --n) {
        // Up to two 'x' before a number below 50, so the same text recurs across rows.
        texts[row].push_back(std::string(rng() % 3, 'x') + std::to_string(rng() % 50));
        writer.record_str(row, "s", texts[row].back());
      }
    }
    // The model's ordinal for a text is its position in the sorted, de-duplicated set of all texts
    // recorded.
    std::vector<std::string> dictionary;
    for (const auto& row : texts) dictionary.insert(dictionary.end(), row.begin(), row.end());
    std::ranges::sort(dictionary);
    dictionary.erase(std::ranges::unique(dictionary).begin(), dictionary.end());
    auto& ordinals = model["s"];
    for (const auto& row : texts) {
      std::vector<uint64_t>& out = ordinals.emplace_back();
      for (const std::string& text : row) out.push_back(std::ranges::lower_bound(dictionary, text) - dictionary.begin());
    }

    std::vector<uint32_t> old_to_new(num_rows);
    std::iota(old_to_new.begin(), old_to_new.end(), 0);
    // Shuffling the identity gives a permutation of the rows, as the renumbering requires.
    std::ranges::shuffle(old_to_new, rng);
    for (const bool sorted : {false, true}) {
      SCOPED_TRACE(sorted);
      const Bytes file = sorted ? serialize_columnar(writer, num_rows, old_to_new) : serialize_columnar(writer, num_rows);
      for (const auto& [name, rows] : model) {
        SCOPED_TRACE(name);
        std::vector<std::vector<uint64_t>> expected = rows;
        if (sorted) {
          // Renumbering moves each old row's values, in their order, to row old_to_new[row].
          for (uint32_t row = 0; row < num_rows; ++row) expected[old_to_new[row]] = rows[row];
        }
        EXPECT_EQ(StoredColumn::read(file, name, num_rows).rows, expected);
      }
    }
  }
}

TEST(ColumnarWriterSerialize, RowsBeyondTheSegmentStopTheThread) {
  ColumnarWriter writer;
  writer.record_bool(2, "b", true);
  VecByteSink sink;
  // Row 2 was recorded, but the mapping covers only rows 0 and 1; without a mapping, num_rows 2
  // leaves it out just the same.
  const std::vector<uint32_t> old_to_new = {0, 1};
  testing::expect_panic([&] { (void)writer.serialize(3, old_to_new, sink); },
                        "recorded row beyond the old-to-new document mapping");
  testing::expect_panic([&] { (void)writer.serialize(2, std::nullopt, sink); },
                        "recorded row beyond the segment's rows");
}

TEST(ColumnarWriterSerialize, IpAddrColumnCodes) {
  const Ipv6Addr low = Ipv6Addr::from_ipv4(10, 0, 0, 1);
  const Ipv6Addr high = Ipv6Addr::from_segments({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
  ColumnarWriter writer;
  writer.record_ip_addr(0, "same", low);
  writer.record_ip_addr(1, "same", low);
  writer.record_ip_addr(0, "ip", high);
  writer.record_ip_addr(2, "ip", low);
  writer.record_ip_addr(2, "ip", low);
  writer.register_column("none", ColumnType::IpAddr);
  const Bytes file = serialize_columnar(writer, 3);

  // num_rows does not matter for IP columns, because read returns their values before walking any
  // rows.
  const StoredColumn same = StoredColumn::read(file, "same", 2);
  EXPECT_EQ(same.cardinality, Cardinality::Optional);  // 3 rows, values in 2
  ASSERT_EQ(same.ip_values.size(), 2u);
  EXPECT_EQ(same.ip_values, (std::vector<Ipv6Addr>{low, low}));
  // The test requires codes of at least 1, and equal addresses share one code.
  EXPECT_GE(same.ip_codes[0], 1u);
  EXPECT_EQ(same.ip_codes[0], same.ip_codes[1]);

  const StoredColumn none = StoredColumn::read(file, "none", 3);
  EXPECT_EQ(none.cardinality, Cardinality::Optional);
  EXPECT_TRUE(none.ip_values.empty());

  const StoredColumn ip = StoredColumn::read(file, "ip", 3);
  EXPECT_EQ(ip.cardinality, Cardinality::Multivalued);
  // Values come in row order with repeats kept; the larger address gets the larger code.
  EXPECT_EQ(ip.ip_values, (std::vector<Ipv6Addr>{high, low, low}));
  EXPECT_GT(ip.ip_codes[0], ip.ip_codes[1]);
}

TEST(ColumnarWriterSerialize, ZeroByteInATextColumnNameGivesOneColumn) {
  ColumnarWriter writer;
  // The 0 byte in a str column name becomes '0', so "a\0" and "a0" name one column; "a" stays
  // separate and sorts first.
  writer.record_str(0, std::string("a\0", 2), "x");
  writer.record_str(1, "a0", "y");
  writer.record_str(0, "a", "z");
  const auto reader = testing::open_columnar(serialize_columnar(writer, 2)).value();
  const auto columns = reader->list_columns().value();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].first, "a");
  EXPECT_EQ(columns[1].first, "a0");
}

TEST(ColumnarWriterSerialize, WriteErrorsEndTheFile) {
  const auto fill = [](ColumnarWriter& writer) {
    writer.record_str(0, "s", "text");
    writer.record_numerical_value(0, "n", NumericalValue::u64(3));
    writer.record_ip_addr(0, "ip", Ipv6Addr());
  };
  ColumnarWriter whole;
  fill(whole);
  // The length of the file that a successful run writes bounds the budgets.
  const size_t full_len = serialize_columnar(whole, 1).size();
  // Budgets short of the whole file fail with the sink's error: a spread of
  // them (each writer costs seven arena pages) and the last byte missing.
  std::vector<size_t> budgets;
  for (size_t budget = 0; budget < full_len; budget += 7) budgets.push_back(budget);
  budgets.push_back(full_len - 1);
  budgets.push_back(full_len);
  for (const size_t budget : budgets) {
    // A fresh writer per budget, filled the same way, so each run serializes the same contents.
    ColumnarWriter writer;
    fill(writer);
    testing::FailingSink sink(budget);
    const IoResult<void> result = writer.serialize(1, std::nullopt, sink);
    // Only a budget that covers every byte succeeds.
    if (budget == full_len) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value()) << budget;
      EXPECT_EQ(result.error().kind(), IoErrorKind::StorageFull);
    }
  }
}

}  // namespace
}  // namespace quorlin
