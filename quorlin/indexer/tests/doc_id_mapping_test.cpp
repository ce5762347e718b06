/*
 * Tests DocIdMapping, which is built from the table of old ids in new order and also derives the
 * old-to-new table, and the path that sorts documents by a per-document key. The sorted helper
 * turns recorded sort values into one key per document and then into a mapping, returning the old
 * ids in their new order, so each case reads as the order in which documents are written.
 */
#include "quorlin/indexer/doc_id_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quorlin {
namespace {

TEST(DocIdMapping, BothDirectionsFromNewToOld) {
  // New id 0 is old 1, new 1 is old 2 and new 2 is old 0, so old_to_new reads {2, 0, 1}.
  const DocIdMapping mapping = DocIdMapping::from_new_id_to_old_id({1, 2, 0});
  EXPECT_EQ(std::vector<DocId>(mapping.old_to_new().begin(), mapping.old_to_new().end()),
            (std::vector<DocId>{2, 0, 1}));
  EXPECT_EQ(mapping.get_old_doc_id(0), 1u);
  EXPECT_EQ(mapping.get_new_doc_id(0), 2u);
  EXPECT_EQ(mapping.num_new_doc_ids(), 3u);
  // Old ids no new id names stay 0; the table ends at the largest old id.
  const DocIdMapping sparse = DocIdMapping::from_new_id_to_old_id({3, 1});
  EXPECT_EQ(std::vector<DocId>(sparse.old_to_new().begin(), sparse.old_to_new().end()),
            (std::vector<DocId>{0, 1, 0, 0}));
  EXPECT_TRUE(DocIdMapping::from_new_id_to_old_id({}).old_to_new().empty());
}

// first_sort_keys gives one key for each of max_doc documents, the missing key for one without a
// value; the mapping's new_to_old then lists the old ids in sorted order.
std::vector<DocId> sorted(std::span<const RecordedSortValue> values, uint32_t max_doc, uint64_t missing, Order order) {
  const std::vector<uint64_t> keys = first_sort_keys(values, max_doc, missing);
  const DocIdMapping mapping = doc_id_mapping_from_sort_keys(keys, order);
  return std::vector<DocId>(mapping.new_to_old().begin(), mapping.new_to_old().end());
}

TEST(DocIdMapping, SortsByTheFirstValueOfEachDocument) {
  const uint64_t two_24 = uint64_t{1} << 24;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<RecordedSortValue> values;
    uint32_t max_doc;
    uint64_t missing;
    std::vector<DocId> asc;
    std::vector<DocId> desc;
  };
  // The signed case sorts ascending as doc 3 (int64 minimum), doc 0 (-3), doc 2 (missing, key of
  // 0), doc 1 (4). The float case sorts ascending as -NaN, -inf, -0.0, doc 5's missing 0.0, 0.5,
  // NaN. Equal keys keep their document order in both directions.
  const Case cases[] = {
      // prices 30, none, 10: keys 30, 0, 10.
      {"missing value sorts as 0", {{0, 30}, {2, 10}}, 3, 0, {1, 2, 0}, {0, 2, 1}},
      {"equal keys keep their order", {{0, 5}, {1, 5}, {2, 5}}, 3, 0, {0, 1, 2}, {0, 1, 2}},
      // A 32-bit float key would make these equal.
      {"integers past 2^24 by their 64-bit value", {{0, two_24 + 1}, {1, two_24}}, 2, 0, {1, 0}, {0, 1}},
      {"large unsigned values", {{0, ~uint64_t{0}}, {1, ~uint64_t{0} - 1}}, 2, 0, {1, 0}, {0, 1}},
      {"later values of a document are ignored", {{0, 9}, {0, 1}, {1, 5}}, 2, 0, {1, 0}, {0, 1}},
      {"signed values around the missing 0",
       {{0, sort_key_of_i64(-3)}, {1, sort_key_of_i64(4)}, {3, sort_key_of_i64(std::numeric_limits<int64_t>::min())}},
       4,
       sort_key_of_i64(0),
       {3, 0, 2, 1},
       {1, 2, 0, 3}},
      {"dates a nanosecond apart",
       {{0, sort_key_of_i64(1'700'000'000'000'000'001)}, {1, sort_key_of_i64(1'700'000'000'000'000'000)}},
       2,
       sort_key_of_i64(0),
       {1, 0},
       {0, 1}},
      {"floats in their total order",
       {{0, sort_key_of_f64(nan)}, {1, sort_key_of_f64(-0.0)}, {2, sort_key_of_f64(-inf)}, {3, sort_key_of_f64(0.5)},
        {4, sort_key_of_f64(-nan)}},
       6,
       sort_key_of_f64(0.0),
       {4, 2, 1, 5, 3, 0},
       {0, 3, 5, 1, 2, 4}},
      {"no value at all", {}, 3, 0, {0, 1, 2}, {0, 1, 2}},
  };
  // Each case is run in both orders, and Desc is checked with its own expected list, since equal
  // keys do not reverse.
  for (const Case& c : cases) {
    EXPECT_EQ(sorted(c.values, c.max_doc, c.missing, Order::Asc), c.asc) << c.name;
    EXPECT_EQ(sorted(c.values, c.max_doc, c.missing, Order::Desc), c.desc) << c.name;
  }
}

}  // namespace
}  // namespace quorlin
