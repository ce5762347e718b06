/*
 * Checks that each new iterator from a U32 source starts at the first value, with nth, advance_by
 * and size_hint staying consistent. It also checks that a descriptor's cardinality matches the
 * variant it was built as.
 */
#include "quorlin/columnar/column_index_descriptor.h"

#include <gtest/gtest.h>

namespace quorlin {
namespace {

TEST(U32Source, IteratorsStartAfreshAndSkipConsistently) {
  const VecU32Source source({4, 8, 15, 16, 23});
  std::unique_ptr<U32Iterator> first = source.new_iter();
  EXPECT_EQ(first->size_hint(), (U32SizeHint{5, 5}));
  EXPECT_EQ(first->nth(2), 15u);
  EXPECT_EQ(first->size_hint(), (U32SizeHint{2, 2}));
  // advance_by returns how many values it actually skipped, here the 2 that remained of the 7
  // asked for, which leaves the iterator exhausted.
  EXPECT_EQ(first->advance_by(7), 2u);
  EXPECT_EQ(first->next(), std::nullopt);
  EXPECT_EQ(first->nth(0), std::nullopt);

  // A second iterator is not moved by the first.
  std::unique_ptr<U32Iterator> second = source.new_iter();
  EXPECT_EQ(second->next(), 4u);
  // After next() took 4, nth(3) skips 8, 15 and 16 and yields 23.
  EXPECT_EQ(second->nth(3), 23u);
  EXPECT_EQ(second->next(), std::nullopt);
}

TEST(ColumnIndexDescriptor, CardinalityFollowsTheVariant) {
  EXPECT_EQ(ColumnIndexDescriptor::full().cardinality(), Cardinality::Full);
  EXPECT_EQ(ColumnIndexDescriptor::optional(3, std::make_unique<VecU32Source>(std::vector<uint32_t>{1})).cardinality(),
            Cardinality::Optional);
  EXPECT_EQ(ColumnIndexDescriptor::multivalued(std::make_unique<VecU32Source>(std::vector<uint32_t>{0})).cardinality(),
            Cardinality::Multivalued);
  // Code 3 maps to no cardinality, so the lookup gives nullopt.
  EXPECT_EQ(cardinality_from_code(3), std::nullopt);
  // Optional ranks above Full, so the larger of the two is Optional.
  EXPECT_EQ(max_cardinality(Cardinality::Optional, Cardinality::Full), Cardinality::Optional);
}

}  // namespace
}  // namespace quorlin
