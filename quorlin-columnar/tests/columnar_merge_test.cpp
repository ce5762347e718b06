/*
 * Tests merging several columnar inputs into one by comparing the merged bytes with a single
 * writer pass over the same rows in the merged order. Each input is a list of rows of named cells.
 * `write_rows` records them with a `ColumnarWriter`, `open` reads the bytes back, and `merge`
 * feeds the readers to `merge_columnar` with a stacked or shuffled `MergedRowLayout`. A stacked
 * layout only needs each input's row count. A shuffled layout lists the output rows as
 * (segment_ord, row_id) addresses, with an optional alive bitset per input. Further cases check
 * the numerical type chosen for mixed inputs, grouping by name and category, required columns, and
 * the refusal of layouts naming rows that do not exist.
 */
#include "quorlin/columnar/columnar_merge.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "columnar_writer_test_support.h"
#include "quorlin/columnar/column.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/compact_space.h"
#include "quorlin/common/bitset.h"

namespace quorlin {
namespace {

using testing::serialize_columnar;
using testing::StoredColumn;

// One recorded value of a named column. A row holding several cells with the same name makes that
// column multivalued for the row, as the second row of `mixed_inputs` does with "tag".
struct Cell {
  std::string name;
  std::variant<NumericalValue, bool, std::string, Ipv6Addr> value;
};
using Rows = std::vector<std::vector<Cell>>;

Cell num(std::string name, NumericalValue value) { return {std::move(name), value}; }
Cell str(std::string name, std::string value) { return {std::move(name), std::move(value)}; }
Cell flag(std::string name, bool value) { return {std::move(name), value}; }
// Builds the IPv4-mapped IPv6 form with only the final octet varying, so two calls with the same
// `last` give equal addresses, even across inputs.
Cell ip(std::string name, uint8_t last) {
  std::array<uint8_t, 16> octets{};
  octets[15] = last;
  octets[10] = octets[11] = 0xff;
  return {std::move(name), Ipv6Addr(octets)};
}

// Reference encoder: records every cell under its row index in a single pass, so cells with the
// same name in one row become several values of that row.
std::vector<uint8_t> write_rows(const Rows& rows) {
  ColumnarWriter writer;
  for (uint32_t row = 0; row < rows.size(); ++row) {
    for (const Cell& cell : rows[row]) {
      // Only the `if constexpr` branch matching the variant's alternative is compiled for each
      // instantiation, so each cell is recorded exactly once with the writer call for its kind.
      std::visit(
          [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, NumericalValue>) writer.record_numerical_value(row, cell.name, value);
            if constexpr (std::is_same_v<V, bool>) writer.record_bool(row, cell.name, value);
            if constexpr (std::is_same_v<V, std::string>) writer.record_str(row, cell.name, value);
            if constexpr (std::is_same_v<V, Ipv6Addr>) writer.record_ip_addr(row, cell.name, value);
          },
          cell.value);
    }
  }
  // The row count is passed explicitly because rows without any cell record nothing. Without it,
  // trailing empty rows such as the last `{}` of an input would be lost.
  return serialize_columnar(writer, static_cast<uint32_t>(rows.size()));
}

std::shared_ptr<const ColumnarReader> open(std::vector<uint8_t> bytes) {
  return ColumnarReader::open(FileSlice(SharedBytes::from_vec(std::move(bytes)))).value();
}

std::vector<std::shared_ptr<const ColumnarReader>> open_all(const std::vector<Rows>& inputs) {
  std::vector<std::shared_ptr<const ColumnarReader>> out;
  for (const Rows& rows : inputs) out.push_back(open(write_rows(rows)));
  return out;
}

// `readers` owns the opened inputs for the whole call, while `merge_columnar` only gets raw
// pointers to them. `QUORLIN_TRY` hands a merge failure back as the error, which the error tests
// inspect.
IoResult<std::vector<uint8_t>> merge(const std::vector<Rows>& inputs, const MergedRowLayout& layout,
                                     std::span<const RequiredColumn> required = {}) {
  VecByteSink sink;
  const auto readers = open_all(inputs);
  std::vector<const ColumnarReader*> borrowed;
  for (const auto& reader : readers) borrowed.push_back(reader.get());
  QUORLIN_TRY(merge_columnar(borrowed, required, layout, sink));
  return sink.take_bytes();
}

// An empty input contributes a count of 0. It still takes a slot, so later inputs keep their
// segment ordinals.
MergedRowLayout stacked_layout(const std::vector<Rows>& inputs) {
  std::vector<uint32_t> counts;
  for (const Rows& rows : inputs) counts.push_back(static_cast<uint32_t>(rows.size()));
  return MergedRowLayout::stacked(counts);
}

// Three inputs covering every kind and cardinality: shared, partial and
// repeated values, multivalued rows, rows without any value.
std::vector<Rows> mixed_inputs() {
  // The middle input is empty, and "price" appears twice in one row of the last input. The last
  // input's final row holds only "only", and the first input's rows use "tag" with shared,
  // partial-prefix and empty strings.
  return {
      {{num("price", NumericalValue::u64(3)), str("tag", "b"), ip("addr", 7), flag("on", true)},
       {num("price", NumericalValue::u64(9)), str("tag", "ab"), str("tag", "abc")},
       {str("tag", "b"), num("price", NumericalValue::u64(1))}},
      {},
      {{num("price", NumericalValue::u64(4)), str("tag", ""), ip("addr", 2)},
       {str("tag", "zz"), flag("on", false), ip("addr", 7)},
       {num("price", NumericalValue::u64(100)), num("price", NumericalValue::u64(5))},
       {str("only", "x")}},
  };
}

TEST(ColumnarMerge, StackedEqualsOnePassOverConcatenatedRows) {
  const std::vector<Rows> inputs = mixed_inputs();
  Rows all;
  // Stacking must give byte-identical output to writing all rows at once, dictionaries and column
  // order included.
  for (const Rows& rows : inputs) all.insert(all.end(), rows.begin(), rows.end());
  EXPECT_EQ(merge(inputs, stacked_layout(inputs)).value(), write_rows(all));
}

TEST(ColumnarMerge, ShuffledEqualsOnePassOverListedRows) {
  const std::vector<Rows> inputs = mixed_inputs();
  // Input 0 loses row 1 (the only user of "ab" and "abc"), input 2 row 3
  // (the only "only" value); the rest is interleaved.
  BitSet alive0 = BitSet::with_max_value(3);
  alive0.insert(0);
  alive0.insert(2);
  BitSet alive2 = BitSet::with_max_value(4);
  for (uint32_t row : {0, 1, 2}) alive2.insert(row);
  // Only alive rows are listed. For example, merged row 0 is input 2 row 2 and merged row 1 is
  // input 0 row 2.
  const std::vector<RowAddr> order = {{2, 2}, {0, 2}, {2, 0}, {0, 0}, {2, 1}};
  // Input 1 has no bitset, meaning no deletions. It is empty in any case.
  std::vector<std::optional<ReadOnlyBitSet>> alive = {ReadOnlyBitSet::from_bitset(alive0), std::nullopt,
                                                      ReadOnlyBitSet::from_bitset(alive2)};
  Rows listed;
  // The expected file is written from exactly the listed rows, so values held only by dropped rows
  // ("ab", "abc", "only") must be absent from the merged dictionaries too.
  for (const RowAddr& addr : order) listed.push_back(inputs[addr.segment_ord][addr.row_id]);
  EXPECT_EQ(merge(inputs, MergedRowLayout::shuffled(order, alive)).value(), write_rows(listed));
}

TEST(ColumnarMerge, ShuffledWithoutDeletionsKeepsEveryDictionaryValue) {
  // A sorted merge without deletions: rows reordered, no alive bitsets.
  const std::vector<Rows> inputs = {{{str("t", "m")}, {str("t", "a")}}, {{str("t", "z")}}};
  const std::vector<RowAddr> order = {{1, 0}, {0, 1}, {0, 0}};
  // Every row is listed here. With both bitsets absent, every dictionary term must be kept, while
  // the rows come out as z, a, m.
  const auto merged = merge(inputs, MergedRowLayout::shuffled(order, {std::nullopt, std::nullopt})).value();
  EXPECT_EQ(merged, write_rows({{str("t", "z")}, {str("t", "a")}, {str("t", "m")}}));
}

// Expects the narrowest numerical type holding every value of the column across inputs. For
// example, -5 rules out U64 and 2^63 rules out I64, so that pair falls back to F64.
TEST(ColumnarMerge, MixedNumericalGroupTakesNarrowestType) {
  constexpr uint64_t kI64Max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    std::vector<NumericalValue> first;
    std::vector<NumericalValue> second;
    ColumnType expected;
  };
  const auto i = NumericalValue::i64;
  const auto u = NumericalValue::u64;
  const std::vector<Case> cases = {
      {"negative i64 with small u64", {i(-5), i(10)}, {u(0), u(20)}, ColumnType::I64},
      {"negative i64 with u64 past i64", {i(-5), i(10)}, {u(0), u(kI64Max + 1)}, ColumnType::F64},
      {"u64 at i64 max counts as not fitting", {i(0), i(10)}, {u(0), u(kI64Max)}, ColumnType::U64},
      {"u64 below i64 max", {i(0), i(10)}, {u(0), u(kI64Max - 1)}, ColumnType::I64},
      {"any f64", {i(1)}, {NumericalValue::f64(0.5)}, ColumnType::F64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rows> inputs(2);
    for (const auto& value : c.first) inputs[0].push_back({num("x", value)});
    for (const auto& value : c.second) inputs[1].push_back({num("x", value)});
    const auto merged = merge(inputs, stacked_layout(inputs)).value();
    const uint32_t rows = static_cast<uint32_t>(c.first.size() + c.second.size());
    const StoredColumn column = StoredColumn::read(merged, "x", rows);
    EXPECT_EQ(column.type, c.expected);
    // Each original value is converted to the expected type and then to its u64 code, so the
    // stored codes can be compared one for one in row order.
    std::vector<uint64_t> expected;
    for (const auto& list : {c.first, c.second}) {
      for (const NumericalValue& value : list) {
        // `as_f64` is taken from each value's own type, and it is used only when the expected
        // column type is F64.
        const double as_f64 = value.type == NumericalType::I64   ? static_cast<double>(value.as_i64())
                              : value.type == NumericalType::U64 ? static_cast<double>(value.as_u64())
                                                                 : value.as_f64();
        switch (c.expected) {
          case ColumnType::I64: expected.push_back(U64Mapping<int64_t>::to_u64(value.as_i64())); break;
          case ColumnType::U64: expected.push_back(value.as_u64()); break;
          default: expected.push_back(U64Mapping<double>::to_u64(as_f64)); break;
        }
      }
    }
    EXPECT_EQ(column.values(), expected);
  }
}

// The two inputs stack to rows 0 and 1 from input 0 and row 2 from input 1.
TEST(ColumnarMerge, GroupsByNameAndCategory) {
  // tag is text in one input and a number in the other: two columns, the
  // numerical one first.
  const std::vector<Rows> inputs = {{{str("tag", "a")}, {}}, {{num("tag", NumericalValue::u64(4))}}};
  const auto reader = open(merge(inputs, stacked_layout(inputs)).value());
  const auto columns = reader->list_columns().value();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].first, "tag");
  // u64 4 fits in i64, so the numerical column is stored as I64.
  EXPECT_EQ(columns[0].second.column_type(), ColumnType::I64);
  EXPECT_EQ(columns[1].second.column_type(), ColumnType::Str);
  const auto number = columns[0].second.open_as_u64().value();
  EXPECT_EQ(number->first(2), U64Mapping<int64_t>::to_u64(4));
  EXPECT_FALSE(number->first(0).has_value());
  const auto text = columns[1].second.open_as_u64().value();
  // Code 0 is the ordinal of "a", the only term in the merged dictionary.
  EXPECT_EQ(text->first(0), 0u);
  EXPECT_FALSE(text->first(2).has_value());
}

TEST(ColumnarMerge, RequiredColumns) {
  const std::vector<Rows> inputs = {{{num("n", NumericalValue::i64(-1))}, {}}};
  const MergedRowLayout layout = stacked_layout(inputs);
  {
    SCOPED_TRACE("a required column found nowhere is written without values");
    // The same required entry listed twice yields a single column, and with no values anywhere it
    // is written with Optional cardinality.
    const std::vector<RequiredColumn> required = {{"gone", ColumnType::Str}, {"gone", ColumnType::Str}};
    const auto reader = open(merge(inputs, layout, required).value());
    const auto handles = reader->find_columns("gone").value();
    ASSERT_EQ(handles.size(), 1u);
    const auto column = handles[0].open_as_u64().value();
    EXPECT_EQ(column->cardinality(), Cardinality::Optional);
    EXPECT_EQ(column->values()->num_vals(), 0u);
  }
  {
    SCOPED_TRACE("conflicting required types");
    // U64 and I64 both count as numerical, so requiring both under one name is refused.
    const std::vector<RequiredColumn> required = {{"a", ColumnType::U64}, {"a", ColumnType::I64}};
    const IoError error = merge(inputs, layout, required).error();
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(error.message(), "Required column conflicts with another required column of the same type category.");
  }
  {
    SCOPED_TRACE("a negative value under a required U64");
    // Forcing the existing "n" column, which holds -1, to U64 fails with InvalidInput.
    const std::vector<RequiredColumn> required = {{"n", ColumnType::U64}};
    const IoError error = merge(inputs, layout, required).error();
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(error.message(), "");
  }
}

TEST(ColumnarMerge, ColumnWhoseRowsAreAllDeletedIsDropped) {
  const std::vector<Rows> inputs = {{{str("gone", "x")}, {num("kept", NumericalValue::u64(2))}}};
  BitSet alive = BitSet::with_max_value(2);
  // Only row 1 survives, so "gone" has values only in a deleted row. The expected file shows it is
  // left out entirely rather than written empty.
  alive.insert(1);
  const auto merged =
      merge(inputs, MergedRowLayout::shuffled({{0, 1}}, {ReadOnlyBitSet::from_bitset(alive)})).value();
  EXPECT_EQ(merged, write_rows({{num("kept", NumericalValue::u64(2))}}));
}

TEST(ColumnarMerge, DictionaryValueSurvivesWhileAnyHolderKeepsIt) {
  // "k" is used only by a deleted row of input 0 but also by input 1,
  // which has no deletion: it stays, and both inputs' ordinals of it map to
  // the one new ordinal. "d" is used only by deleted rows: it is dropped.
  const std::vector<Rows> inputs = {{{str("t", "k")}, {str("t", "d")}, {str("t", "m")}}, {{str("t", "k")}}};
  BitSet alive = BitSet::with_max_value(3);
  alive.insert(2);
  const std::vector<RowAddr> order = {{0, 2}, {1, 0}};
  const auto merged =
      merge(inputs, MergedRowLayout::shuffled(order, {ReadOnlyBitSet::from_bitset(alive), std::nullopt})).value();
  EXPECT_EQ(merged, write_rows({{str("t", "m")}, {str("t", "k")}}));
}

// "inputs without columns" expects two empty rows: the first input's two rows, with nothing from
// the empty second input. In the last case the first merged row has no "a" value, which makes "a"
// optional, and the rows after it keep their two values.
TEST(ColumnarMerge, EdgeLayouts) {
  struct Case {
    const char* name;
    std::vector<Rows> inputs;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"no input", {}, {}},
      {"inputs without columns", {{{}, {}}, {}}, {{}, {}}},
      {"only the last input has the column", {{{}}, {{ip("a", 1)}, {ip("a", 1), ip("a", 9)}}},
       {{}, {ip("a", 1)}, {ip("a", 1), ip("a", 9)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge(c.inputs, stacked_layout(c.inputs)).value(), write_rows(c.expected));
  }
}

TEST(ColumnarMerge, LayoutNamingMissingRowsIsRefused) {
  const std::vector<Rows> inputs = {{{num("a", NumericalValue::u64(1))}}};
  // {0, 1} names a row past input 0's single row, and {1, 0} names an input that does not exist.
  // Both must be rejected with InvalidInput.
  for (const RowAddr addr : {RowAddr{0, 1}, RowAddr{1, 0}}) {
    const auto result = merge(inputs, MergedRowLayout::shuffled({addr}, {std::nullopt}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace quorlin
