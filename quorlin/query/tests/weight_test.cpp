/*
 * Checks the default Weight operations (counting, batched doc ids and threshold pruning) through
 * ListWeight, which supplies only a scorer over a fixed posting list. A real index is built just
 * to provide segment readers, and the postings do not come from it. Also checks that a term query
 * counts zero on an index with no segments.
 */
#include "quorlin/query/weight.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_scorer.h"
#include "quorlin/query/term_query.h"
#include "test_index.h"

namespace quorlin {
namespace {

using testing_support::Posting;
using testing_support::VecScorer;

// A weight that only builds scorers: every other operation is the default.
class ListWeight final : public Weight {
 public:
  explicit ListWeight(std::vector<Posting> postings) : postings_(std::move(postings)) {}
  Result<std::unique_ptr<Scorer>> scorer(const SegmentReader&, Score) const override {
    return std::make_unique<VecScorer>(postings_);
  }
  Result<Explanation> explain(const SegmentReader&, DocId) const override { return Explanation("list", 1.0f); }

 private:
  std::vector<Posting> postings_;
};

TEST(WeightDefaults, CountBatchesAndPruning) {
  // 130 docs give a segment with doc ids up to 129, past the 128 postings.
  std::vector<test::TestDoc> docs(130, test::TestDoc{"x"});
  const test::TestIndex t = test::build_index({docs});
  std::vector<Posting> postings;
  for (DocId d = 0; d < 128; ++d) postings.push_back({d, static_cast<Score>(d % 4)});
  const ListWeight weight(postings);

  EXPECT_EQ(weight.count(t.segment(0)), 128u);
  // Of the deleted ids only 0, 5 and 127 are in the postings, and 129 is beyond them, so 128 - 3 =
  // 125.
  EXPECT_EQ(weight.count(test::reader_with_deletes(t, 0, {0, 5, 127, 129})), 125u);

  std::vector<size_t> batches;
  ASSERT_TRUE(weight.for_each_no_score(t.segment(0), [&](std::span<const DocId> ids) {
    batches.push_back(ids.size());
  }).has_value());
  // 128 postings make two full batches, followed by a final empty call.
  EXPECT_EQ(batches, (std::vector<size_t>{64, 64, 0}));

  // Scores 0..3 repeating: with threshold 2 only the 3s are reported, and a
  // threshold raised by the callback applies from the next doc on.
  std::vector<DocId> reported;
  ASSERT_TRUE(weight.for_each_pruning(2.0f, t.segment(0), [&](DocId doc, Score) {
    reported.push_back(doc);
    return doc == 7 ? 3.0f : 2.0f;
  }).has_value());
  // Only docs 3 and 7 score above 2 before the raise. After doc 7 the threshold is 3, and a score
  // equal to the threshold is not reported.
  EXPECT_EQ(reported, (std::vector<DocId>{3, 7}));
}

TEST(QueryCount, IndexWithoutSegmentsCountsZero) {
  const test::TestIndex t = test::build_index({});
  const TermQuery query(Term::from_field_text(t.body, "x"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(query.count(*t.searcher), 0u);
}

}  // namespace
}  // namespace quorlin
