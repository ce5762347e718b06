// One value per row over columns of every cardinality: the first value, or
// the default for a row without values.
#include "quorlin/columnar/column_with_default.h"

#include <vector>

#include <gtest/gtest.h>

#include "column_views_test_support.h"
#include "quorlin/columnar/optional_index.h"

namespace quorlin {
namespace {

using testing::vec_values;

// 4 rows, rows 0 and 2 non-null: VInt num_rows, one sparse block holding
// in-block rows 0 and 2, its id and (count - 1), the block count.
ColumnIndex optional_rows_0_and_2_of_4() {
  const std::vector<uint8_t> bytes = {0x84, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
  return ColumnIndex::optional(OptionalIndex::open(SharedBytes::from_vec(bytes)).value());
}

struct Case {
  const char* name;
  ColumnIndex index;
  std::vector<uint64_t> values;
  uint64_t default_value;
  std::vector<uint64_t> rows;  // get_val of every row
  // Rows matched by [0, 0]: those without values when the default is 0.
  std::vector<uint32_t> zero_rows;
};

std::vector<Case> cases() {
  return {
      {"full", ColumnIndex::full(), {4, 0, 9}, 0, {4, 0, 9}, {1}},
      {"optional", optional_rows_0_and_2_of_4(), {8, 3}, 0, {8, 0, 3, 0}, {1, 3}},
      {"optional, default above", optional_rows_0_and_2_of_4(), {8, 3}, 100, {8, 100, 3, 100}, {}},
      // Rows [7, 3], [], [0, 5], [2]: start offsets 0, 2, 2, 4, 5.
      {"multivalued",
       ColumnIndex::multivalued({vec_values<uint32_t>({0, 2, 2, 4, 5})}),
       {7, 3, 0, 5, 2},
       0,
       {7, 0, 0, 2},
       {1, 2}},
      {"empty", ColumnIndex::empty(3), {}, 0, {}, {}},
  };
}

TEST(ColumnWithDefault, FirstValueOrDefault) {
  for (const Case& c : cases()) {
    const ColumnWithDefault column(c.index, vec_values<uint64_t>(c.values), c.default_value);
    const auto n = static_cast<uint32_t>(c.rows.size());
    ASSERT_EQ(column.num_vals(), n) << c.name;
    std::vector<uint32_t> all;
    for (uint32_t row = 0; row < n; ++row) {
      EXPECT_EQ(column.get_val(row), c.rows[row]) << c.name << " row " << row;
      all.push_back(row);
    }
    std::vector<std::optional<uint64_t>> optional(n);
    column.get_vals_opt(all, optional);
    std::vector<uint64_t> run(n);
    column.get_range(0, run);
    auto it = column.iter();
    EXPECT_EQ(it->size_hint(), n) << c.name;
    for (uint32_t row = 0; row < n; ++row) {
      EXPECT_EQ(optional[row], c.rows[row]) << c.name;
      EXPECT_EQ(run[row], c.rows[row]) << c.name;
      EXPECT_EQ(it->next(), c.rows[row]) << c.name;
    }
    std::vector<uint32_t> zero_rows;
    column.get_row_ids_for_value_range(0, 0, 0, 100, zero_rows);
    EXPECT_EQ(zero_rows, c.zero_rows) << c.name;
  }
}

TEST(ColumnWithDefault, BoundsIgnoreTheDefault) {
  const ColumnWithDefault column(Column(optional_rows_0_and_2_of_4(), vec_values<uint64_t>({8, 3})), 0);
  EXPECT_EQ(column.min_value(), 3u);
  EXPECT_EQ(column.max_value(), 8u);
  std::vector<uint32_t> rows;
  column.get_row_ids_for_value_range(3, 8, 1, 3, rows);
  EXPECT_EQ(rows, (std::vector<uint32_t>{2}));
}

}  // namespace
}  // namespace quorlin
