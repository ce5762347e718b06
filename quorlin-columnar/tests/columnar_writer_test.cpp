// Recording into the ColumnarWriter: operation logs, cardinality, numerical
// types, dictionaries and the contracts that stop the thread.
#include "quorlin/columnar/columnar_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "columnar_writer_test_support.h"

namespace quorlin {
namespace {

using testing::expect_panic;
using Bytes = std::vector<uint8_t>;

// The dictionary ids a str or bytes column received, one list per row.
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> ids_by_row(const ColumnarWriter& writer,
                                                                   std::string_view name, ColumnType type) {
  // The log must exist for this name and type; a new-row entry opens a row, and the value entries
  // after it belong to that row.
  const Bytes log = writer.column_operations(name, type).value();
  std::span<const uint8_t> rest(log);
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> rows;
  // Each pass consumes one operation from rest, and the loop stops at the first empty result.
  while (auto op = ColumnOperation<uint32_t>::deserialize(rest)) {
    if (op->is_new_row) {
      rows.push_back({op->row, {}});
    } else {
      // The log is expected to open with a new-row entry, so that rows has an entry to append to.
      rows.back().second.push_back(op->value);
    }
  }
  return rows;
}

TEST(ColumnarWriter, LogsRowsAndValuesInRecordingOrder) {
  ColumnarWriter writer;
  // Unregistered columns each get their own log; "gap" skips rows 1 to 4, and "multi" gets two
  // values in row 3.
  writer.record_numerical_value(0, "first", NumericalValue::u64(255));
  writer.record_numerical_value(0, "gap", NumericalValue::u64(1));
  writer.record_numerical_value(5, "gap", NumericalValue::u64(2));
  for (uint32_t row = 0; row < 3; ++row) writer.record_bool(row, "multi", true);
  writer.record_bool(3, "multi", false);
  writer.record_bool(3, "multi", true);

  EXPECT_EQ(writer.column_operations("first", ColumnType::U64), (Bytes{0x00, 0x42, 0x01, 0xFF}));
  EXPECT_EQ(writer.column_operations("gap", ColumnType::I64),
            (Bytes{0x00, 0x42, 0x01, 0x01, 0x01, 0x05, 0x42, 0x01, 0x02}));
  EXPECT_EQ(writer.column_operations("multi", ColumnType::Bool),
            (Bytes{0x00, 0x41, 1, 0x01, 0x01, 0x41, 1, 0x01, 0x02, 0x41, 1, 0x01, 0x03, 0x41, 0, 0x41, 1}));
  // A lookup with a type other than the column's, or with an unknown name, returns no log.
  EXPECT_FALSE(writer.column_operations("first", ColumnType::Bool).has_value());
  EXPECT_FALSE(writer.column_operations("absent", ColumnType::U64).has_value());
}

TEST(ColumnarWriter, CardinalityFollowsTheRows) {
  const struct {
    const char* name;
    std::vector<uint32_t> rows;
    uint32_t num_rows;
    Cardinality tracked;
    Cardinality written;
  } cases[] = {
      {"one value per row", {0, 1, 2}, 3, Cardinality::Full, Cardinality::Full},
      {"last rows without value", {0, 1, 2, 3, 4}, 10, Cardinality::Full, Cardinality::Optional},
      {"every row of 5", {0, 1, 2, 3, 4}, 5, Cardinality::Full, Cardinality::Full},
      {"skipped row", {0, 5}, 6, Cardinality::Optional, Cardinality::Optional},
      {"first row skipped", {1}, 2, Cardinality::Optional, Cardinality::Optional},
      {"row repeated", {0, 1, 2, 3, 3}, 4, Cardinality::Multivalued, Cardinality::Multivalued},
      {"repeated after a gap", {2, 2}, 10, Cardinality::Multivalued, Cardinality::Multivalued},
      {"no value", {}, 3, Cardinality::Full, Cardinality::Optional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArena arena;
    ColumnWriter column;
    // tracked comes from the recorded rows alone, while effective_cardinality also weighs
    // num_rows, so a Full column that stops before the last row, or holds no value at all, is
    // written as Optional.
    for (const uint32_t row : c.rows) column.record(row, true, arena);
    EXPECT_EQ(column.cardinality(), c.tracked);
    EXPECT_EQ(column.effective_cardinality(c.num_rows), c.written);
  }
}

TEST(ColumnarWriter, NumericalTypeFromTheValuesSeen) {
  constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
  const struct {
    const char* name;
    std::vector<NumericalValue> values;
    NumericalType type;
  } cases[] = {
      {"nothing", {}, NumericalType::I64},
      {"small U64", {NumericalValue::u64(5)}, NumericalType::I64},
      {"U64 i64::MAX - 1", {NumericalValue::u64(kI64Max - 1)}, NumericalType::I64},
      {"U64 i64::MAX", {NumericalValue::u64(kI64Max)}, NumericalType::U64},
      {"U64 5 and I64 -5", {NumericalValue::u64(5), NumericalValue::i64(-5)}, NumericalType::I64},
      {"U64 2^63 and I64 -1", {NumericalValue::u64(uint64_t{1} << 63), NumericalValue::i64(-1)}, NumericalType::F64},
      {"one F64 among integers", {NumericalValue::u64(1), NumericalValue::f64(0.5)}, NumericalType::F64},
  };
  // Integers stay I64 through u64 i64::MAX - 1, while u64 i64::MAX gives U64; a mix no single
  // integer type holds (2^63 with -1), or any float, gives F64.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompatibleNumericalTypes types = CompatibleNumericalTypes::open();
    for (const NumericalValue& value : c.values) types.accept_value(value);
    EXPECT_EQ(types.to_numerical_type(), c.type);
  }
}

TEST(ColumnarWriter, RegisteredNumericalTypeIsEnforced) {
  ColumnarWriter writer;
  // Registration forces the type: an F64 value is accepted, but a U64 value into I64 is refused
  // even though 7 would fit.
  writer.register_column("f", ColumnType::F64);
  writer.record_numerical_value(0, "f", NumericalValue::f64(2.5));
  writer.register_column("i", ColumnType::I64);
  expect_panic([&] { writer.record_numerical_value(0, "i", NumericalValue::u64(7)); },
               "Input type forbidden. This column has been forced to type I64, received U64(7)");

  // Once values have been seen, registering needs a type compatible with them: U64 cannot hold -1
  // but F64 can, and after that I64 values are refused.
  writer.record_numerical_value(0, "open", NumericalValue::i64(-1));
  expect_panic([&] { writer.register_column("open", ColumnType::U64); },
               "assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
  writer.register_column("open", ColumnType::F64);
  expect_panic([&] { writer.record_numerical_value(1, "open", NumericalValue::i64(3)); },
               "Input type forbidden. This column has been forced to type F64, received I64(3)");
}

TEST(ColumnarWriter, DictionaryIdsInFirstSeenOrderPerColumn) {
  ColumnarWriter writer;
  const Bytes b = {'b'};
  const Bytes a = {'a'};
  // Ids are per column, given in first-seen order: in "x", b gets 0 and a gets 1.
  writer.record_bytes(0, "x", b);
  writer.record_bytes(1, "x", b);
  writer.record_bytes(2, "x", a);
  // Row 2 lists a then b as {1, 0}, keeping recording order rather than sorting.
  writer.record_bytes(2, "x", b);
  writer.record_bytes(0, "y", a);
  writer.record_str(0, "x", "a");  // a str column of the same name is a column of its own

  using Rows = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  EXPECT_EQ(ids_by_row(writer, "x", ColumnType::Bytes), (Rows{{0, {0}}, {1, {0}}, {2, {1, 0}}}));
  EXPECT_EQ(ids_by_row(writer, "y", ColumnType::Bytes), (Rows{{0, {0}}}));
  EXPECT_EQ(ids_by_row(writer, "x", ColumnType::Str), (Rows{{0, {0}}}));
}

TEST(ColumnarWriter, LongValuesCountOnTheirFirst65535Bytes) {
  ColumnarWriter writer;
  // 70000 and 65535 x's share id 0 because only the first 65535 bytes count; 65534 x's differ and
  // get id 1.
  writer.record_str(0, "t", std::string(70000, 'x'));
  writer.record_str(1, "t", std::string(65535, 'x'));
  writer.record_str(2, "t", std::string(65534, 'x'));
  using Rows = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  EXPECT_EQ(ids_by_row(writer, "t", ColumnType::Str), (Rows{{0, {0}}, {1, {0}}, {2, {1}}}));
}

TEST(ColumnarWriter, ColumnNamesWithAZeroByte) {
  const std::string name("a\0b", 3);
  // Every kind of recording, and registering even as Str, refuses a 0 byte in the name.
  const std::vector<std::pair<const char*, std::function<void(ColumnarWriter&)>>> refused = {
      {"numerical", [&](ColumnarWriter& w) { w.record_numerical_value(0, name, NumericalValue::u64(1)); }},
      {"datetime", [&](ColumnarWriter& w) { w.record_datetime(0, name, 1); }},
      {"bool", [&](ColumnarWriter& w) { w.record_bool(0, name, true); }},
      {"ip", [&](ColumnarWriter& w) { w.record_ip_addr(0, name, Ipv6Addr()); }},
      {"bytes", [&](ColumnarWriter& w) { w.record_bytes(0, name, Bytes{1}); }},
      {"register", [&](ColumnarWriter& w) { w.register_column(name, ColumnType::Str); }},
  };
  for (const auto& [label, action] : refused) {
    SCOPED_TRACE(label);
    ColumnarWriter writer;
    expect_panic([&] { action(writer); }, "key may not contain the 0 byte");
  }

  // A text column of such a name (a JSON path) is the column its directory
  // key names: "a0b".
  ColumnarWriter writer;
  // record_str accepts such a name, writing the 0 byte as '0', so both rows land in one column and
  // "v" keeps id 0 in it.
  writer.record_str(0, name, "v");
  writer.record_str(1, "a0b", "v");
  using Rows = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;
  EXPECT_EQ(ids_by_row(writer, "a0b", ColumnType::Str), (Rows{{0, {0}}, {1, {0}}}));
}

TEST(ColumnarWriter, MemoryUseCountsTablesAndArenaPages) {
  constexpr size_t kPage = 1 << 20;
  ColumnarWriter writer;
  // The empty writer's figure is six tables of four 8-byte slots, each with one 1 MiB arena page,
  // plus one more page.
  const size_t empty = 6 * (4 * 8 + kPage) + kPage;
  EXPECT_EQ(writer.mem_usage(), empty);
  writer.register_column("s", ColumnType::Str);
  // Registering a str column adds one four-slot table.
  EXPECT_EQ(writer.mem_usage(), empty + 4 * 8);
  // Enough distinct values to grow the dictionary to 8 slots and the str map stays at 4.
  for (uint32_t row = 0; row < 3; ++row) writer.record_str(row, "s", std::string(1, static_cast<char>('a' + row)));
  // The total is empty + 8 * 8, not + 12 * 8, so the grown eight-slot table replaces the four-slot
  // one in the count.
  EXPECT_EQ(writer.mem_usage(), empty + 8 * 8);
}

}  // namespace
}  // namespace quorlin
