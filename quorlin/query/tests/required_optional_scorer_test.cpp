#include "quorlin/query/required_optional_scorer.h"

#include <gtest/gtest.h>

#include "fake_scorer.h"
#include "quorlin/query/exclude_scorer.h"

namespace quorlin {
namespace {

using testing_support::boxed;
using testing_support::drain;
using testing_support::drain_docs;
using testing_support::Posting;
using testing_support::VecScorer;

TEST(RequiredOptionalScorer, SumAddsOptionalWhereItMatches) {
  RequiredOptionalScorer<SumScoreCombiner> s(ScorerBox(boxed(std::vector<Posting>{{1, 1.0f}, {5, 2.0f}, {9, 4.0f}})),
                                             ScorerBox(boxed(std::vector<Posting>{{5, 0.5f}})));
  auto got = drain(s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].doc, 1u);
  EXPECT_EQ(got[0].score, 1.0f);
  EXPECT_EQ(got[1].doc, 5u);
  EXPECT_EQ(got[1].score, 2.5f);
  EXPECT_EQ(got[2].doc, 9u);
  EXPECT_EQ(got[2].score, 4.0f);
}

TEST(RequiredOptionalScorer, NoScoreCombinerScoresOneAndNeverMovesOptional) {
  VecScorer required = VecScorer::of_docs({1, 5, 9}, 3.0f);
  VecScorer optional = VecScorer::of_docs({5}, 7.0f);
  RequiredOptionalScorer<NoScoreCombiner, VecScorer, VecScorer> s(std::move(required), std::move(optional));
  for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) EXPECT_EQ(s.score(), 1.0f);
}

TEST(RequiredOptionalScorer, ScoreIsCachedAndOptionalSoughtLazily) {
  // Counting a Sum instance must not touch the optional member at all.
  auto optional = std::make_unique<VecScorer>(VecScorer::of_docs({2, 4}, 0.25f));
  VecScorer* opt = optional.get();
  RequiredOptionalScorer<SumScoreCombiner> s(ScorerBox(boxed({2, 3, 4}, 1.0f)), ScorerBox(std::move(optional)));
  EXPECT_EQ(s.score(), 1.25f);
  EXPECT_EQ(s.score(), 1.25f);
  EXPECT_EQ(opt->seeks(), 1);
  EXPECT_EQ(opt->score_calls(), 1);
  EXPECT_EQ(s.count_including_deleted(), 3u);
  EXPECT_EQ(opt->seeks(), 1);
  EXPECT_EQ(opt->doc(), 2u);
}

TEST(RequiredOptionalScorer, OptionalPastTheDocAddsNothing) {
  auto optional = std::make_unique<VecScorer>(VecScorer::of_docs({8}, 0.25f));
  VecScorer* opt = optional.get();
  RequiredOptionalScorer<SumScoreCombiner> s(ScorerBox(boxed({3, 8}, 1.0f)), ScorerBox(std::move(optional)));
  EXPECT_EQ(s.score(), 1.0f);
  EXPECT_EQ(opt->seeks(), 0);
  EXPECT_EQ(s.seek(8), 8u);
  EXPECT_EQ(s.score(), 1.25f);
  EXPECT_EQ(s.size_hint(), 2u);
}

struct ExcludeCase {
  const char* name;
  std::vector<DocId> underlying;
  std::vector<DocId> excluded;
  std::vector<DocId> expected;
};

TEST(ExcludeScorer, AcceptedDocsTable) {
  const ExcludeCase cases[] = {
      {"middle", {1, 2, 3}, {2}, {1, 3}},
      {"first excluded", {1, 2, 3}, {1}, {2, 3}},
      {"equal", {1, 2, 3}, {1, 2, 3}, {}},
      {"excluded disjoint", {4, 6}, {1, 5, 7}, {4, 6}},
      {"excluded empty", {4, 6}, {}, {4, 6}},
      {"runs", {1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 6}, {1, 5, 7}},
  };
  for (const auto& c : cases) {
    ExcludeScorer<> s(ScorerBox(boxed(c.underlying)), ScorerBox(boxed(c.excluded)));
    EXPECT_EQ(s.doc(), c.expected.empty() ? TERMINATED : c.expected.front()) << c.name;
    EXPECT_EQ(drain_docs(s), c.expected) << c.name;
    EXPECT_EQ(s.advance(), TERMINATED) << c.name;
  }
}

TEST(ExcludeScorer, SeekToExcludedGoesToNextAccepted) {
  ExcludeScorer<> s(ScorerBox(boxed(std::vector<Posting>{{1, 1.0f}, {4, 2.0f}, {5, 3.0f}, {8, 4.0f}})),
                    ScorerBox(boxed({4, 5})));
  EXPECT_EQ(s.seek(4), 8u);
  EXPECT_EQ(s.score(), 4.0f);
  EXPECT_EQ(s.seek(9), TERMINATED);
}

TEST(ExcludeScorer, CountsWithAliveBits) {
  ExcludeScorer<> s(ScorerBox(boxed({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})), ScorerBox(boxed({2, 4})));
  const auto alive = testing_support::alive_bytes_without_multiples(10, 3);  // 0, 3, 6, 9 deleted
  EXPECT_EQ(s.count(alive), 4u);  // 1, 5, 7, 8
}

}  // namespace
}  // namespace quorlin
