/*
 * Checks the column index format through the test helpers that serialize a descriptor and open the
 * bytes. A full index is one code byte. An empty index has no values. A multivalued index gives
 * each row the span between its start offset and the next one, and picks a codec for those
 * offsets. Damaged buffers fail with a set error kind and message. Write failures from a
 * size-limited sink come back as errors.
 */
#include "quorlin/columnar/column_index.h"

#include <gtest/gtest.h>

#include "column_index_test_support.h"
#include "failing_sink.h"
#include "quorlin/columnar/column_index_writer.h"

namespace quorlin {
namespace {

using testing::open_index;
using testing::serialize_index;
using testing::serialize_multivalued;
using testing::serialize_optional;
using Bytes = std::vector<uint8_t>;

TEST(ColumnIndex, FullIsTheCodeAlone) {
  // The first byte is the cardinality code: a full index writes code 0 and nothing more.
  // Multivalued indexes write 2, as checked below.
  EXPECT_EQ(serialize_index(ColumnIndexDescriptor::full()), Bytes{0x00});
  // Bytes after the code are not looked at.
  for (const Bytes& bytes : {Bytes{0x00}, Bytes{0x00, 0xFF, 0x07}}) {
    const IoResult<ColumnIndex> index = open_index(bytes);
    ASSERT_TRUE(index) << index.error();
    EXPECT_TRUE(index->is_full());
    EXPECT_EQ(index->cardinality(), Cardinality::Full);
    // In a full index each row owns exactly one value, at its own id, so row 7 maps to [7, 8).
    EXPECT_EQ(index->value_row_ids(7), (RowIdRange{7, 8}));
  }
}

TEST(ColumnIndex, EmptyHasNoValues) {
  for (const uint32_t rows : {0u, 4u}) {
    const ColumnIndex index = ColumnIndex::empty(rows);
    // empty(0) reports Full, while any positive row count reports Optional. Either way no row has
    // a value, so row 2 gets [0, 0) even when it is past the row count.
    EXPECT_EQ(index.cardinality(), rows == 0 ? Cardinality::Full : Cardinality::Optional);
    EXPECT_EQ(index.value_row_ids(2), (RowIdRange{0, 0}));
  }
}

TEST(ColumnIndex, MultivaluedRowsSpanTheirStartOffsets) {
  // Offsets {0, 2, 2, 3} describe three rows: row 0 has values 0 and 1, row 1 has none, and row 2
  // has value 2. The row count is the offset count minus one.
  const IoResult<ColumnIndex> index = open_index(serialize_multivalued({0, 2, 2, 3}));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->cardinality(), Cardinality::Multivalued);
  EXPECT_EQ(index->value_row_ids(0), (RowIdRange{0, 2}));
  EXPECT_EQ(index->value_row_ids(1), (RowIdRange{2, 2}));
  EXPECT_EQ(index->value_row_ids(2), (RowIdRange{2, 3}));
  EXPECT_EQ(index->multivalued_index()->num_rows(), 3u);
}

TEST(ColumnIndex, MultivaluedStartOffsetsChooseTheirCodec) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    int codec;  // -1: either codec
  };
  std::vector<uint32_t> one_each(600);
  for (uint32_t i = 0; i < 600; ++i) one_each[i] = i;
  std::vector<uint32_t> uneven = {0};
  // Row r adds (r * 7919) % 5 values, so rows hold between 0 and 4 values and give 1501 offsets.
  for (uint32_t row = 0; row < 1500; ++row) uneven.push_back(uneven.back() + (row * 7919) % 5);
  // Below 512 offsets the linear codec gives no estimate.
  const std::vector<uint32_t> short_list(uneven.begin(), uneven.begin() + 511);
  // "no row" is a single offset 0, so the index has zero rows and the check loop below never runs.
  for (const Case& c : {Case{"one value per row", one_each, 1}, Case{"uneven rows", uneven, -1},
                        Case{"511 offsets", short_list, 0}, Case{"no row", {0}, 0}}) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = serialize_multivalued(c.offsets);
    ASSERT_GE(bytes.size(), 2u);
    // Byte 0 is the multivalued cardinality code and byte 1 is the codec chosen for the start
    // offsets.
    EXPECT_EQ(bytes[0], 2);
    if (c.codec >= 0) {
      EXPECT_EQ(bytes[1], c.codec);
    }
    const IoResult<ColumnIndex> index = open_index(bytes);
    ASSERT_TRUE(index) << index.error();
    for (uint32_t row = 0; row + 1 < c.offsets.size(); ++row) {
      ASSERT_EQ(index->value_row_ids(row), (RowIdRange{c.offsets[row], c.offsets[row + 1]})) << row;
    }
  }
}

TEST(ColumnIndex, OpenRefusesBadCodes) {
  // Only an empty buffer is an end-of-file error. An unknown cardinality, or a missing or unknown
  // codec byte, is invalid data.
  const std::vector<testing::ErrorCase> cases = {
      {"empty", {}, IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."},
      {"cardinality 3", {0x03}, IoErrorKind::InvalidData, "Invalid data"},
      {"cardinality 255", {0xFF, 0x00}, IoErrorKind::InvalidData, "Invalid data"},
      {"no codec byte", {0x02}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"codec 3", {0x02, 0x03, 0x00}, IoErrorKind::InvalidData, "Failed to read codec type"},
  };
  for (const testing::ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expect_io_error(open_index(c.bytes), c.kind, c.message);
  }
}

TEST(ColumnIndex, WriteErrorsArePassedUp) {
  const Bytes optional = serialize_optional(200000, {1, 5, 70000, 150000});
  const Bytes multivalued = serialize_multivalued({0, 2, 2, 3});
  // Each descriptor holds its source through a unique_ptr, so a fresh descriptor is built for
  // every attempt.
  auto optional_descriptor = [] {
    return ColumnIndexDescriptor::optional(200000, std::make_unique<VecU32Source>(std::vector<uint32_t>{1, 5, 70000, 150000}));
  };
  auto multivalued_descriptor = [] {
    return ColumnIndexDescriptor::multivalued(std::make_unique<VecU32Source>(std::vector<uint32_t>{0, 2, 2, 3}));
  };
  // Each budget below the full size makes the sink fail at a different byte of the write, and
  // every one of them must fail with StorageFull.
  for (size_t budget = 0; budget < optional.size(); ++budget) {
    testing::FailingSink sink(budget);
    const IoResult<uint32_t> written = serialize_column_index(optional_descriptor(), sink);
    ASSERT_FALSE(written.has_value()) << budget;
    EXPECT_EQ(written.error().kind(), IoErrorKind::StorageFull);
  }
  for (size_t budget = 0; budget < multivalued.size(); ++budget) {
    testing::FailingSink sink(budget);
    // The multivalued writes are only required to fail; their error kind is not checked.
    ASSERT_FALSE(serialize_column_index(multivalued_descriptor(), sink).has_value()) << budget;
  }
  // A budget equal to the exact size succeeds, and the returned count matches the bytes that
  // serialize_optional produced.
  testing::FailingSink enough(optional.size());
  EXPECT_EQ(serialize_column_index(optional_descriptor(), enough), optional.size());
}

}  // namespace
}  // namespace quorlin
