#include <gtest/gtest.h>

#include "quorlin/core/doc_address.h"
#include "quorlin/core/segment_reader.h"

TEST(DocAddress, OrdersBySegmentThenDoc) {
  EXPECT_LT((quorlin::DocAddress{0, 9}), (quorlin::DocAddress{1, 0}));
}
