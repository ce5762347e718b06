/*
 * Checks OptionalIndex, the index of which rows of a column hold a value, against expected
 * answers. Each test builds bytes with serialize_optional from a row count and a sorted list of
 * non-null rows, opens them through open_index, and compares rank, contains, value_row_ids and
 * select cursors with counts taken from that list. Rows fall into blocks of 65536, and each block
 * is stored sparse or dense depending on how many rows it holds. The last tests check that damaged
 * or cut bytes are either refused with a named error or still answer every lookup without a panic.
 */
#include "quorlin/columnar/optional_index.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "column_index_test_support.h"

namespace quorlin {
namespace {

using testing::open_index;
using testing::panic_message;
using testing::serialize_optional;
using Bytes = std::vector<uint8_t>;

// Fails the test unless the bytes open as a column index with an optional part, then returns a
// copy of that part.
OptionalIndex open_optional(Bytes bytes) {
  IoResult<ColumnIndex> index = open_index(std::move(bytes));
  EXPECT_TRUE(index.has_value()) << index.error();
  const OptionalIndex* optional = index->optional_index();
  EXPECT_NE(optional, nullptr);
  return *optional;
}

// Rows r with first <= r < last, every `step`-th.
std::vector<uint32_t> rows_between(uint32_t first, uint32_t last, uint32_t step = 1) {
  std::vector<uint32_t> rows;
  for (uint32_t row = first; row < last; row += step) rows.push_back(row);
  return rows;
}

// rank(r) counts the non-null rows below r. With rows {1, 3}, rank(2) is 1 (only row 1), and both
// rank(4) and rank(10) are 2. value_row_ids of a present row is [rank, rank + 1), so row 3 gives
// {1, 2}; a null row gives {0, 0}.
TEST(OptionalIndex, WorkedExamplesHaveExactBytes) {
  EXPECT_EQ(serialize_optional(10, {1, 3}),
            (Bytes{0x01, 0x8A, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}));
  EXPECT_EQ(serialize_optional(5, {}), (Bytes{0x01, 0x85, 0x00, 0x00}));

  const IoResult<ColumnIndex> index = open_index(serialize_optional(10, {1, 3}));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->cardinality(), Cardinality::Optional);
  EXPECT_EQ(index->value_row_ids(3), (RowIdRange{1, 2}));
  EXPECT_EQ(index->value_row_ids(2), (RowIdRange{0, 0}));
  const OptionalIndex& optional = *index->optional_index();
  EXPECT_EQ(optional.rank(2), 1u);
  EXPECT_EQ(optional.rank(4), 2u);
  EXPECT_EQ(optional.rank(10), 2u);
  SelectCursor cursor = optional.select_cursor();
  EXPECT_EQ(cursor.select(0), 1u);
  EXPECT_EQ(cursor.select(1), 3u);

  // With five rows and none non-null, every lookup must give an empty range and rank 0.
  const OptionalIndex none = open_optional(serialize_optional(5, {}));
  EXPECT_EQ(none.num_non_null_rows(), 0u);
  for (uint32_t row = 0; row < 5; ++row) {
    EXPECT_EQ(ColumnIndex::optional(none).value_row_ids(row), (RowIdRange{0, 0}));
    EXPECT_EQ(none.rank(row), 0u);
  }
}

// One block of 65536 rows. Sparse data costs 2 bytes per row: 5119 rows take 10238 bytes, while
// 5120 rows would take 10240, the fixed size of a dense block. The switch to dense therefore
// happens at the point where the two sizes are equal.
TEST(OptionalIndex, SparseUpTo5119RowsDenseFrom5120) {
  struct Case {
    uint32_t rows;
    size_t block_len;
    OptionalBlockKind kind;
  };
  for (const Case& c : {Case{5119, 10238, OptionalBlockKind::Sparse}, Case{5120, 10240, OptionalBlockKind::Dense}}) {
    SCOPED_TRACE(c.rows);
    const Bytes bytes = serialize_optional(65536, rows_between(0, c.rows));
    // Code, VInt 65536 (3 bytes), the block, one meta, the block count.
    ASSERT_EQ(bytes.size(), 1 + 3 + c.block_len + 4 + 2);
    // The tail stores the row count minus one as a little-endian u16 inside the single meta, then
    // the block count of 1.
    const uint16_t count_minus_one = static_cast<uint16_t>(c.rows - 1);
    EXPECT_EQ(Bytes(bytes.end() - 6, bytes.end()),
              (Bytes{0x00, 0x00, static_cast<uint8_t>(count_minus_one), static_cast<uint8_t>(count_minus_one >> 8),
                     0x01, 0x00}));
    const OptionalIndex index = open_optional(bytes);
    ASSERT_EQ(index.block_metas().size(), 1u);
    EXPECT_EQ(index.block_metas()[0].kind, c.kind);
    EXPECT_EQ(index.num_non_null_rows(), c.rows);
    // All the rows lie below 5120, so a rank taken at the last row of the block counts every one
    // of them.
    EXPECT_EQ(index.rank(65535), c.rows);
    EXPECT_EQ(index.rank(c.rows - 1), c.rows - 1);
  }
}

// 200001 rows span blocks 0 to 3, with row 200000 in block 3. Blocks 1 and 2 hold no row, so their
// entries repeat the values that block 3 starts with.
TEST(OptionalIndex, BlocksWithoutRowsShareTheNextRankOffset) {
  const OptionalIndex index = open_optional(serialize_optional(200001, {0, 200000}));
  const std::vector<OptionalBlockMeta> expected = {{OptionalBlockKind::Sparse, 1, 0, 0},
                                                   {OptionalBlockKind::Sparse, 0, 1, 2},
                                                   {OptionalBlockKind::Sparse, 0, 1, 2},
                                                   {OptionalBlockKind::Sparse, 1, 1, 2}};
  EXPECT_EQ(std::vector<OptionalBlockMeta>(index.block_metas().begin(), index.block_metas().end()), expected);
  // Row 150000 falls in empty block 2, so only row 0 lies below it.
  EXPECT_EQ(index.rank(150000), 1u);
  EXPECT_FALSE(index.contains(150000));
  SelectCursor cursor = index.select_cursor();
  EXPECT_EQ(cursor.select(1), 200000u);
}

TEST(OptionalIndex, TrailingBlocksWithoutRowsGetEntries) {
  // Rows up to 3 × 65536 + 5: four entries although only block 0 is written.
  const OptionalIndex index = open_optional(serialize_optional(3 * 65536 + 5, {7}));
  EXPECT_EQ(index.block_metas().size(), 4u);
  EXPECT_EQ(index.rank(3 * 65536 + 4), 1u);
  EXPECT_FALSE(index.contains(3 * 65536 + 4));
}

// Rows 64 to 5183 are 5120 rows, enough for a dense block. Its 1024 entries each take 10 bytes: a
// little-endian u64 word for 64 rows, then a u16 count of the rows before that word.
TEST(OptionalIndex, DenseBlockEntriesCarryTheRankBeforeThem) {
  VecByteSink sink;
  std::vector<uint16_t> rows;
  for (uint32_t row = 64; row < 5184; ++row) rows.push_back(static_cast<uint16_t>(row));
  ASSERT_TRUE(serialize_optional_block(rows, sink));
  const Bytes& bytes = sink.bytes();
  ASSERT_EQ(bytes.size(), 10240u);
  auto entry = [&](size_t e) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[e * 10 + i];
    return std::pair<uint64_t, uint16_t>(word, static_cast<uint16_t>(bytes[e * 10 + 8] | bytes[e * 10 + 9] << 8));
  };
  // Word 0 covers rows 0 to 63, which are all absent; words 1 to 80 are full, so their ranks step
  // by 64; the words after them are empty and hold all 5120 rows before them.
  EXPECT_EQ(entry(0), (std::pair<uint64_t, uint16_t>(0, 0)));
  for (size_t e = 1; e <= 80; ++e) {
    EXPECT_EQ(entry(e), (std::pair<uint64_t, uint16_t>(~uint64_t{0}, static_cast<uint16_t>(64 * (e - 1)))));
  }
  for (size_t e = 81; e < 1024; ++e) EXPECT_EQ(entry(e), (std::pair<uint64_t, uint16_t>(0, 5120)));
}

// `rows` must be sorted and below num_rows, since the model walks it in order.
struct ModelCase {
  const char* name;
  uint32_t num_rows;
  std::vector<uint32_t> rows;
};

// The fixed seed keeps the random cases the same on every run. The cases hit the edges of a block,
// every 13th row (about 5041 per block, so sparse), and 90 full words starting at word 2.
std::vector<ModelCase> model_cases() {
  std::mt19937 rng(17);
  auto random_rows = [&](uint32_t first, uint32_t last, double density) {
    std::bernoulli_distribution keep(density);
    std::vector<uint32_t> rows;
    for (uint32_t row = first; row < last; ++row) {
      if (keep(rng)) rows.push_back(row);
    }
    return rows;
  };
  std::vector<ModelCase> cases;
  cases.push_back({"one row", 1, {0}});
  cases.push_back({"every row of one block", 65536, rows_between(0, 65536)});
  cases.push_back({"last row of a block", 65537, {65535}});
  cases.push_back({"first row of the second block", 65537, {65536}});
  cases.push_back({"every 13th row", 140000, rows_between(0, 140000, 13)});
  // Dense, sparse, empty and half-dense blocks in turn.
  ModelCase mixed{"mixed blocks", 4 * 65536 + 1000, random_rows(0, 65536, 0.6)};
  for (uint32_t row : random_rows(65536, 2 * 65536, 0.01)) mixed.rows.push_back(row);
  for (uint32_t row : random_rows(3 * 65536, 4 * 65536 + 1000, 0.2)) mixed.rows.push_back(row);
  cases.push_back(std::move(mixed));
  cases.push_back({"words full and empty", 65536, rows_between(128, 128 + 64 * 90)});
  return cases;
}

TEST(OptionalIndex, LookupsMatchASortedList) {
  for (const ModelCase& c : model_cases()) {
    SCOPED_TRACE(c.name);
    const OptionalIndex index = open_optional(serialize_optional(c.num_rows, c.rows));
    ASSERT_EQ(index.num_rows(), c.num_rows);
    ASSERT_EQ(index.num_non_null_rows(), c.rows.size());
    const ColumnIndex column_index = ColumnIndex::optional(index);
    size_t rank = 0;
    // `rank` advances only past a present row, so at each row it equals the number of listed rows
    // below it.
    for (uint32_t row = 0; row < c.num_rows; ++row) {
      const bool present = rank < c.rows.size() && c.rows[rank] == row;
      ASSERT_EQ(index.rank(row), rank) << row;
      ASSERT_EQ(index.contains(row), present) << row;
      const RowIdRange expected = present ? RowIdRange{static_cast<uint32_t>(rank), static_cast<uint32_t>(rank + 1)}
                                          : RowIdRange{0, 0};
      ASSERT_EQ(column_index.value_row_ids(row), expected) << row;
      if (present) ++rank;
    }
    // Ranks at or past num_rows stay at the total count.
    EXPECT_EQ(index.rank(c.num_rows), c.rows.size());
    EXPECT_EQ(index.rank(UINT32_MAX), c.rows.size());

    SelectCursor every = index.select_cursor();
    for (uint32_t k = 0; k < c.rows.size(); ++k) ASSERT_EQ(every.select(k), c.rows[k]) << k;
    // Skipping ranks crosses words and blocks; repeating one is allowed.
    SelectCursor skipping = index.select_cursor();
    for (uint32_t k = 0; k < c.rows.size(); k += 97) {
      ASSERT_EQ(skipping.select(k), c.rows[k]) << k;
      ASSERT_EQ(skipping.select(k), c.rows[k]) << k;
    }
  }
}

TEST(SelectCursor, RanksGoingBackPanic) {
  // Every even row of two blocks gives 32768 rows per block, so both blocks are dense. Rank k lies
  // at row 2k, and rank 65536 is one past the last.
  const OptionalIndex dense = open_optional(serialize_optional(65536 * 2, rows_between(0, 65536 * 2, 2)));
  {
    // Within a dense block, behind the entry of the previous select.
    SelectCursor cursor = dense.select_cursor();
    EXPECT_EQ(cursor.select(200), 400u);
    EXPECT_NE(panic_message([&] { cursor.select(10); }), "no panic");
  }
  {
    // Behind the block of the previous select.
    SelectCursor cursor = dense.select_cursor();
    EXPECT_EQ(cursor.select(40000), 80000u);
    EXPECT_NE(panic_message([&] { cursor.select(10); }), "no panic");
  }
  {
    // Past the last non-null row.
    SelectCursor cursor = dense.select_cursor();
    EXPECT_NE(panic_message([&] { cursor.select(65536); }), "no panic");
    const OptionalIndex sparse = open_optional(serialize_optional(10, {1, 3}));
    SelectCursor sparse_cursor = sparse.select_cursor();
    EXPECT_NE(panic_message([&] { sparse_cursor.select(2); }), "no panic");
  }
}

TEST(OptionalIndex, ContainsPastTheBlocksPanics) {
  // With 10 rows there is only block 0, so row 65536 would be in block 1. contains asserts on
  // that, while value_row_ids answers with an empty range.
  const OptionalIndex index = open_optional(serialize_optional(10, {1, 3}));
  EXPECT_EQ(panic_message([&] { (void)index.contains(65536); }), "assertion failed: block < block_metas_->size()");
  EXPECT_EQ(ColumnIndex::optional(index).value_row_ids(65536), (RowIdRange{0, 0}));
}

TEST(OptionalIndex, DamagedBytesAreRefused) {
  // 6000 rows make block 0 dense. Its entries start after the 1-byte code and the 3-byte VInt, so
  // entry 3's rank sits at 4 + 30 + 8.
  Bytes dense = serialize_optional(65536, rows_between(0, 6000));
  dense[4 + 10 * 3 + 8] ^= 1;  // the rank of entry 3
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no block count", {0x01, 0x00}, "Optional index too short"},
      {"num_rows cut", {0x01, 0x0A, 0x00, 0x00}, "Reach end of buffer while reading VInt"},
      {"num_rows past u32", {0x01, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x00, 0x00}, "Optional index num_rows out of range"},
      {"metas do not fit", {0x01, 0x8A, 0x00, 0x00, 0x00, 0x01, 0x00}, "Optional index too short"},
      {"block ids not increasing",
       {0x01, 0x8A, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
       "Optional index block ids not increasing"},
      {"block data cut", {0x01, 0x8A, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}, "Optional index block data out of range"},
      {"dense ranks wrong", dense, "Optional index dense block ranks inconsistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must fail with InvalidData and exactly its message.
    testing::expect_io_error(open_index(c.bytes), IoErrorKind::InvalidData, c.message);
  }
}

// Whatever opens from damaged bytes answers every lookup within its
// preconditions without reading outside its bytes (the sanitizer build
// checks) and without panicking.
void probe(const Bytes& bytes) {
  const IoResult<ColumnIndex> index = open_index(bytes);
  if (!index || index->optional_index() == nullptr) return;
  const OptionalIndex& optional = *index->optional_index();
  // The cap of 70000 walks just past one block even when a damaged num_rows is huge. The steps of
  // 7 and 5 keep each probe short.
  const uint32_t rows = std::min<uint32_t>(optional.num_rows(), 70000);
  for (uint32_t row = 0; row < rows; row += 7) {
    (void)optional.rank(row);
    (void)optional.contains(row);
    (void)index->value_row_ids(row);
  }
  SelectCursor cursor = optional.select_cursor();
  for (uint32_t rank = 0; rank < optional.num_non_null_rows(); rank += 5) (void)cursor.select(rank);
}

TEST(OptionalIndex, DamageNeverReadsOutsideTheBytes) {
  // Every third row makes block 0 dense. Block 1 holds two sparse rows, block 2 is empty, and
  // block 3 holds one row.
  std::vector<uint32_t> rows = rows_between(0, 65536, 3);  // dense block 0
  for (uint32_t row : {65536u + 5, 65536u + 900, 3 * 65536u}) rows.push_back(row);
  const Bytes good = serialize_optional(3 * 65536 + 10, rows);
  // Cuts the bytes at every length short of the whole.
  for (size_t len = 0; len < good.size(); ++len) {
    ASSERT_EQ(panic_message([&] { probe(Bytes(good.begin(), good.begin() + len)); }), "no panic") << len;
  }
  // The positions cover the header, the rank of dense entry 0 (bytes 12 and 13), the end of block
  // 0's data at byte 10243, and the sparse rows that follow. The loop below adds the last 14
  // bytes, the block count and the metas nearest it.
  std::vector<size_t> positions = {1, 2, 3, 4, 12, 13, 10243, 10244, 10245, 10246, 10247, 10248};
  for (size_t back = 1; back <= 14; ++back) positions.push_back(good.size() - back);
  for (const size_t position : positions) {
    for (const uint8_t pattern : {uint8_t{0xFF}, uint8_t{0x01}, uint8_t{0x80}}) {
      Bytes damaged = good;
      damaged[position] ^= pattern;
      ASSERT_EQ(panic_message([&] { probe(damaged); }), "no panic") << position;
    }
  }
}

}  // namespace
}  // namespace quorlin
