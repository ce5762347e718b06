/*
 * Tests how column indexes of several inputs merge into one descriptor, under a stacked layout
 * (inputs concatenated by row count) and a shuffled layout (an explicit list of input row
 * addresses, with optional per-input alive bitsets). merged_cardinality builds the descriptor, and
 * describe reads back its cardinality, row count and offset or row source. A randomized test
 * writes and reopens the merged index, then checks each row's value count and compares the bytes
 * with a directly built index. Further tests probe the merge iterators' nth, next and size hints,
 * and the panics raised by malformed layouts.
 */
#include "quorlin/columnar/column_index_merge.h"

#include <random>

#include <gtest/gtest.h>

#include "column_index_test_support.h"

namespace quorlin {
namespace {

using testing::open_index;
using testing::panic_message;
using testing::serialize_multivalued;
using testing::serialize_optional;
using Rows = std::vector<uint32_t>;

// Serializes an Optional index of num_rows rows whose non-null rows are `rows`, then opens it.
ColumnIndex optional_index(uint32_t num_rows, Rows rows) {
  return open_index(serialize_optional(num_rows, std::move(rows))).value();
}

// Start offsets hold one more entry than there are rows, and row r's values span offsets[r] to
// offsets[r+1]; for example, {0, 2, 3} is two rows holding 2 values and 1 value.
ColumnIndex multivalued_index(Rows start_offsets) { return open_index(serialize_multivalued(std::move(start_offsets))).value(); }

// Drains a fresh iterator from the source into a vector.
Rows collect(const U32Source& source) {
  Rows values;
  std::unique_ptr<U32Iterator> iter = source.new_iter();
  while (const std::optional<uint32_t> value = iter->next()) values.push_back(*value);
  return values;
}

// What a descriptor holds: its cardinality, num_rows (Optional) and the
// values of its source, walked twice to show the source starts afresh.
struct Merged {
  Cardinality cardinality;
  uint32_t num_rows;
  Rows values;
};

// A Full descriptor has no source, so num_rows stays 0 and values stays empty.
Merged describe(const ColumnIndexDescriptor& descriptor) {
  Merged merged{descriptor.cardinality(), 0, {}};
  const U32Source* source = nullptr;
  if (const auto* optional = std::get_if<ColumnIndexDescriptor::Optional>(&descriptor.value)) {
    merged.num_rows = optional->num_rows;
    source = optional->non_null_rows.get();
  } else if (const auto* multivalued = std::get_if<ColumnIndexDescriptor::Multivalued>(&descriptor.value)) {
    source = multivalued->start_offsets.get();
  }
  if (source != nullptr) {
    merged.values = collect(*source);
    // The second walk must yield the same values, which shows a new iterator does not continue
    // where the first stopped.
    EXPECT_EQ(collect(*source), merged.values);
  }
  return merged;
}

// num_rows gives each input's row count for the stacked layout; optional_num_rows is the expected
// row count when the result is Optional and 0 otherwise.
struct StackedCase {
  const char* name;
  std::vector<ColumnIndex> inputs;
  Rows num_rows;
  Cardinality cardinality;
  uint32_t optional_num_rows;
  Rows values;
};

TEST(ColumnIndexMerge, StackedInputs) {
  std::vector<StackedCase> cases;
  // Full (3 rows) gives merged rows 0, 1 and 2, and empty adds rows 3 and 4 with no values. The
  // optional input's rows 1 and 3, offset by 5, become 6 and 8, out of 9 rows.
  cases.push_back({"full, empty, optional",
                   {ColumnIndex::full(), ColumnIndex::empty(2), optional_index(4, {1, 3})},
                   {3, 2, 4},
                   Cardinality::Optional,
                   9,
                   {0, 1, 2, 6, 8}});
  // Offsets 0, 2 and 3 come from the multivalued input; each full row then adds one value, giving
  // 4 and 5.
  cases.push_back({"multivalued then full",
                   {multivalued_index({0, 2, 3}), ColumnIndex::full()},
                   {2, 2},
                   Cardinality::Multivalued,
                   0,
                   {0, 2, 3, 4, 5}});
  // The optional input's row counts 1, 0, 1 give offsets 0, 1, 1, 2. The multivalued input's
  // counts 1 and 2 then continue them to 3 and 5.
  cases.push_back({"optional within a multivalued merge",
                   {optional_index(3, {0, 2}), multivalued_index({0, 1, 3})},
                   {3, 2},
                   Cardinality::Multivalued,
                   0,
                   {0, 1, 1, 2, 3, 5}});
  // The two empty rows keep the offset at 0, the full row adds one (1), and the multivalued row
  // adds two (3).
  cases.push_back({"empty and full inputs within a multivalued merge",
                   {ColumnIndex::empty(2), ColumnIndex::full(), multivalued_index({0, 2})},
                   {2, 1, 1},
                   Cardinality::Multivalued,
                   0,
                   {0, 0, 0, 1, 3}});
  // An input of zero rows adds no offset entry.
  cases.push_back({"input without rows within a multivalued merge",
                   {multivalued_index({0, 2}), ColumnIndex::empty(0), multivalued_index({0, 1})},
                   {1, 0, 1},
                   Cardinality::Multivalued,
                   0,
                   {0, 2, 3}});
  // An empty input with no rows does not force Optional, so the merge stays Full.
  cases.push_back({"empty input of no rows", {ColumnIndex::empty(0), ColumnIndex::full()}, {0, 2}, Cardinality::Full, 0, {}});
  // Only empty inputs give an Optional result with 5 rows and none non-null.
  cases.push_back({"only empty inputs", {ColumnIndex::empty(2), ColumnIndex::empty(3)}, {2, 3}, Cardinality::Optional, 5, {}});
  cases.push_back({"no input", {}, {}, Cardinality::Full, 0, {}});
  for (const StackedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The stacked layout needs one row count per input; BrokenLayoutsPanic shows that a missing
    // count panics.
    const MergedRowLayout layout = MergedRowLayout::stacked(c.num_rows);
    const Merged merged = describe(merged_cardinality(c.inputs, layout));
    EXPECT_EQ(merged.cardinality, c.cardinality);
    EXPECT_EQ(merged.num_rows, c.optional_num_rows);
    EXPECT_EQ(merged.values, c.values);
  }
}

// The bitset's range is sized by num_rows, and only the listed rows are set as alive.
ReadOnlyBitSet alive_rows(uint32_t num_rows, const Rows& alive) {
  BitSet bits = BitSet::with_max_value(num_rows);
  for (const uint32_t row : alive) bits.insert(row);
  return ReadOnlyBitSet::from_bitset(bits);
}

// new_rows lists, in merged order, the input (segment_ord) and row (row_id) of each merged row.
// alive holds one entry per input, where nullopt means every row of that input is alive.
struct ShuffledCase {
  const char* name;
  std::vector<ColumnIndex> inputs;
  std::vector<RowAddr> new_rows;
  std::vector<std::optional<ReadOnlyBitSet>> alive;
  Cardinality cardinality;
  Rows values;
};

TEST(ColumnIndexMerge, ShuffledInputs) {
  std::vector<ShuffledCase> cases;
  // The optional input's only null row, row 1, is dead and absent from new_rows, so every merged
  // row has exactly one value and the result is Full.
  cases.push_back({"optional input whose alive rows all have a value",
                   {optional_index(4, {0, 2, 3}), ColumnIndex::full()},
                   {{0, 0}, {1, 0}, {0, 2}, {0, 3}},
                   {alive_rows(4, {0, 2, 3}), std::nullopt},
                   Cardinality::Full,
                   {}});
  // The row counts are 2, 1, 0. Once row 0 is deleted, merged row 0 (old row 2) is null and merged
  // row 1 (old row 1) has one value.
  cases.push_back({"multivalued input whose two-value row is deleted",
                   {multivalued_index({0, 2, 3, 3})},
                   {{0, 2}, {0, 1}},
                   {alive_rows(3, {1, 2})},
                   Cardinality::Optional,
                   {1}});
  // The row counts are 2, 1, 1. With the two-value row 0 deleted, each merged row holds one value,
  // so the result is Full.
  cases.push_back({"multivalued input keeping one value per alive row",
                   {multivalued_index({0, 2, 3, 4})},
                   {{0, 1}, {0, 2}},
                   {alive_rows(3, {1, 2})},
                   Cardinality::Full,
                   {}});
  // Merged rows 0 and 1 come from the full row and the optional input's non-null row 1. Merged row
  // 2 is the null row 0, which makes the result Optional.
  cases.push_back({"sorted merge without deletes",
                   {optional_index(2, {1}), ColumnIndex::full()},
                   {{1, 0}, {0, 1}, {0, 0}},
                   {std::nullopt, std::nullopt},
                   Cardinality::Optional,
                   {0, 1}});
  // The multivalued input has no alive row, so its multiple values do not count, and the result is
  // Full.
  cases.push_back({"input without an alive row",
                   {multivalued_index({0, 3, 5}), ColumnIndex::full()},
                   {{1, 0}},
                   {alive_rows(2, {}), std::nullopt},
                   Cardinality::Full,
                   {}});
  // Merged row 0 is the empty input's alive row 1 and has no value; merged row 1 is full.
  cases.push_back({"empty input with alive rows",
                   {ColumnIndex::empty(2), ColumnIndex::full()},
                   {{0, 1}, {1, 0}},
                   {alive_rows(2, {1}), std::nullopt},
                   Cardinality::Optional,
                   {1}});
  // The old counts of the merged rows are 1, 3, 2 and 0, which sum to offsets 0, 1, 4, 6, 6.
  cases.push_back({"multivalued input kept whole",
                   {multivalued_index({0, 2, 2, 5}), optional_index(3, {1})},
                   {{1, 1}, {0, 2}, {0, 0}, {1, 2}},
                   {alive_rows(3, {0, 2}), alive_rows(3, {1, 2})},
                   Cardinality::Multivalued,
                   {0, 1, 4, 6, 6}});
  cases.push_back({"no input", {}, {}, {}, Cardinality::Full, {}});
  for (const ShuffledCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MergedRowLayout layout = MergedRowLayout::shuffled(c.new_rows, c.alive);
    const Merged merged = describe(merged_cardinality(c.inputs, layout));
    EXPECT_EQ(merged.cardinality, c.cardinality);
    // The merged Optional row count equals the number of merged rows.
    if (c.cardinality == Cardinality::Optional) {
      EXPECT_EQ(merged.num_rows, c.new_rows.size());
    }
    EXPECT_EQ(merged.values, c.values);
  }
}

// Random inputs of every kind, merged stacked and shuffled (deleting rows
// and reversing the order), written and opened again: every merged row
// holds as many values as its old row, and the bytes are those of an index
// written in one pass from the merged rows' value counts.
TEST(ColumnIndexMerge, MergedIndexKeepsEveryRowsValueCount) {
  // A fixed seed keeps every round reproducible.
  std::mt19937 rng(5);
  // below(n) is uniform over 0 to n-1, so n must be at least 1.
  auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const uint32_t num_inputs = 1 + below(4);
    std::vector<ColumnIndex> inputs;
    Rows num_rows;
    std::vector<Rows> counts;  // per input, per row: its value count
    for (uint32_t i = 0; i < num_inputs; ++i) {
      const uint32_t rows = below(200);
      num_rows.push_back(rows);
      Rows row_counts(rows, 0);
      // Every seventh round uses only full inputs, which covers a merge that stays Full.
      const uint32_t kind = round % 7 == 0 ? 1 : below(4);
      if (kind == 0) {
        inputs.push_back(ColumnIndex::empty(rows));
      } else if (kind == 1) {
        inputs.push_back(ColumnIndex::full());
        row_counts.assign(rows, 1);
      } else if (kind == 2) {
        Rows non_null;
        for (uint32_t row = 0; row < rows; ++row) {
          if (below(3) != 0) {
            non_null.push_back(row);
            row_counts[row] = 1;
          }
        }
        inputs.push_back(optional_index(rows, non_null));
      } else {
        Rows offsets = {0};
        for (uint32_t row = 0; row < rows; ++row) {
          // About a quarter of rows get 2 to 4 values; the rest get 0 or 1.
          row_counts[row] = below(4) == 0 ? 2 + below(3) : below(2);
          offsets.push_back(offsets.back() + row_counts[row]);
        }
        inputs.push_back(multivalued_index(offsets));
      }
      counts.push_back(std::move(row_counts));
    }

    std::vector<RowAddr> stacked_rows;
    std::vector<RowAddr> shuffled_rows;
    std::vector<std::optional<ReadOnlyBitSet>> alive;
    for (uint32_t i = 0; i < num_inputs; ++i) {
      Rows alive_list;
      for (uint32_t row = 0; row < num_rows[i]; ++row) {
        stacked_rows.push_back({i, row});
        if (below(4) != 0) alive_list.push_back(row);
      }
      for (const uint32_t row : alive_list) shuffled_rows.push_back({i, row});
      // About a third of the inputs get no bitset, so all of their rows count as alive.
      alive.push_back(below(3) == 0 ? std::nullopt : std::optional(alive_rows(num_rows[i], alive_list)));
    }
    // Rows of inputs without a bitset are all alive.
    std::erase_if(shuffled_rows, [&](const RowAddr& addr) {
      return alive[addr.segment_ord] && !alive[addr.segment_ord]->contains(addr.row_id);
    });
    // Reversing the rows makes the merged order differ from the inputs' row order.
    std::reverse(shuffled_rows.begin(), shuffled_rows.end());

    const MergedRowLayout stacked = MergedRowLayout::stacked(num_rows);
    const MergedRowLayout shuffled = MergedRowLayout::shuffled(shuffled_rows, alive);
    // Each layout is paired with its own list of row addresses, in merged order.
    for (const auto& [layout, rows] : {std::pair{&stacked, &stacked_rows}, std::pair{&shuffled, &shuffled_rows}}) {
      const ColumnIndexDescriptor descriptor = merged_cardinality(inputs, *layout);
      // Round-trips the descriptor through serialization and opening, so the checks read the
      // written index.
      const IoResult<ColumnIndex> merged = open_index(testing::serialize_index(descriptor));
      ASSERT_TRUE(merged) << merged.error();
      Cardinality needed = Cardinality::Full;
      uint32_t position = 0;
      for (uint32_t row = 0; row < rows->size(); ++row) {
        const RowAddr addr = (*rows)[row];
        const uint32_t count = counts[addr.segment_ord][addr.row_id];
        // A row of 0 values needs Optional, a row of 1 needs Full, and more need Multivalued;
        // needed keeps the largest across rows.
        needed = max_cardinality(needed, count == 0 ? Cardinality::Optional
                                                    : (count == 1 ? Cardinality::Full : Cardinality::Multivalued));
        // The merged row's value range must have the old row's length and start at the running
        // total of earlier counts. The start is checked only for non-empty ranges.
        const RowIdRange range = merged->value_row_ids(row);
        ASSERT_EQ(range.len(), count) << row;
        if (count > 0) {
          ASSERT_EQ(range.start, position) << row;
        }
        position += count;
      }
      // Inputs seen whole may ask for more than their rows need (an optional
      // input of no row), never for less.
      EXPECT_GE(descriptor.cardinality(), needed);
      // The same bytes as an index written in one pass from the rows' counts.
      Rows non_null;
      Rows offsets = {0};
      for (uint32_t row = 0; row < rows->size(); ++row) {
        const uint32_t count = counts[(*rows)[row].segment_ord][(*rows)[row].row_id];
        if (count > 0) non_null.push_back(row);
        offsets.push_back(offsets.back() + count);
      }
      const uint32_t num_merged = static_cast<uint32_t>(rows->size());
      // The reference descriptor has the merged descriptor's cardinality but is built straight
      // from the counts: non-null rows for Optional, running offsets for Multivalued.
      const ColumnIndexDescriptor single_pass =
          descriptor.cardinality() == Cardinality::Full
              ? ColumnIndexDescriptor::full()
              : (descriptor.cardinality() == Cardinality::Optional
                     ? ColumnIndexDescriptor::optional(num_merged, std::make_unique<VecU32Source>(non_null))
                     : ColumnIndexDescriptor::multivalued(std::make_unique<VecU32Source>(offsets)));
      EXPECT_EQ(testing::serialize_index(descriptor), testing::serialize_index(single_pass));
    }
  }
}

TEST(ColumnIndexMerge, IteratorsSkipAndHintConsistently) {
  const std::vector<ColumnIndex> inputs = {optional_index(5, {1, 4}), ColumnIndex::full()};
  const MergedRowLayout stacked_layout = MergedRowLayout::stacked(Rows{5, 3});
  // The optional input's non-null rows 1 and 4 come first. The full input's three rows follow at
  // 5, 6 and 7, since the first input has 5 rows.
  const StackedOptionalRows stacked_rows(inputs, *stacked_layout.as_stacked());
  EXPECT_EQ(collect(stacked_rows), (Rows{1, 4, 5, 6, 7}));
  std::unique_ptr<U32Iterator> iter = stacked_rows.new_iter();
  // While inside the optional input, the lower bound is its 2 remaining non-null rows and the
  // upper bound is unknown.
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{2, std::nullopt}));
  EXPECT_EQ(iter->nth(1), 4u);
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{0, std::nullopt}));
  // Once inside the full input, the hint becomes exact: rows 6 and 7 remain.
  EXPECT_EQ(iter->next(), 5u);
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{2, 2}));
  // Asking past the two remaining rows yields nothing and exhausts the iterator.
  EXPECT_EQ(iter->nth(5), std::nullopt);
  EXPECT_EQ(iter->next(), std::nullopt);

  // The merged rows are full row 2 (1 value), optional row 4 (non-null, 1 value) and optional row
  // 0 (null, 0 values). Their offsets are 0, 1, 2, 2: four entries for three rows.
  const MergedRowLayout shuffled_layout = MergedRowLayout::shuffled({{1, 2}, {0, 4}, {0, 0}}, {std::nullopt, std::nullopt});
  const ShuffledStartOffsets offsets(inputs, *shuffled_layout.as_shuffled());
  iter = offsets.new_iter();
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{4, 4}));
  // nth(2) yields the third offset, 2, and leaves one offset.
  EXPECT_EQ(iter->nth(2), 2u);
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{1, 1}));
  EXPECT_EQ(iter->next(), 2u);
  EXPECT_EQ(iter->next(), std::nullopt);

  // Only merged rows 0 and 1 have a value. The hint's lower bound is 0 because any remaining row
  // may be null, and its upper bound is the number of rows left.
  const ShuffledOptionalRows optional_rows(inputs, *shuffled_layout.as_shuffled());
  iter = optional_rows.new_iter();
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{0, 3}));
  EXPECT_EQ(iter->next(), 0u);
  EXPECT_EQ(iter->next(), 1u);
  EXPECT_EQ(iter->size_hint(), (U32SizeHint{0, 1}));
  EXPECT_EQ(iter->next(), std::nullopt);
}

TEST(ColumnIndexMerge, BrokenLayoutsPanic) {
  const std::vector<ColumnIndex> inputs = {multivalued_index({0, 2}), ColumnIndex::full()};
  const MergedRowLayout stacked = MergedRowLayout::stacked(Rows{1, 1});
  const StackedOptionalRows rows(inputs, *stacked.as_stacked());
  // A stacked optional row source rejects a multivalued input; the panic arises while iterating.
  EXPECT_EQ(panic_message([&] { collect(rows); }), "No multivalued index is allowed when stacking column index");

  // A layout with one row count for two inputs makes merged_cardinality panic. This check and the
  // next require only that the message differ from "no panic".
  const MergedRowLayout missing_input = MergedRowLayout::stacked(Rows{1});
  EXPECT_NE(panic_message([&] { (void)merged_cardinality(inputs, missing_input); }), "no panic");

  // Segment ordinal 2 names no input, since there are only two; the panic arises while iterating
  // the offsets.
  const MergedRowLayout stray_ordinal = MergedRowLayout::shuffled({{2, 0}}, {std::nullopt, std::nullopt});
  const ShuffledStartOffsets offsets(inputs, *stray_ordinal.as_shuffled());
  EXPECT_NE(panic_message([&] { collect(offsets); }), "no panic");
}

}  // namespace
}  // namespace quorlin
