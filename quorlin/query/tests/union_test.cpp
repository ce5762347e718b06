/*
 * Checks Union, which merges member scorers into one sorted stream of distinct docs. As the tests
 * show, it takes docs from the members one window of 4096 ids at a time and drops members that run
 * out while a window fills. It combines the scores of members that share a doc through the
 * combiner, and it seeks members only when a target lies beyond the current window. Members are
 * VecScorer lists or boxed scorers, and a random test checks docs, scores, seeks and counts
 * against a map model.
 */
#include "quorlin/query/union.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_scorer.h"

namespace quorlin {
namespace {

using testing_support::boxed;
using testing_support::drain;
using testing_support::Posting;
using testing_support::random_postings;
using testing_support::same_bits;
using testing_support::VecScorer;

using BoxedSumUnion = Union<ScorerBox, SumScoreCombiner>;

// Wraps each owned scorer in a ScorerBox so that members of different concrete types share one
// member type.
std::vector<ScorerBox> boxes(std::vector<std::unique_ptr<Scorer>> scorers) {
  std::vector<ScorerBox> out;
  for (auto& s : scorers) out.emplace_back(std::move(s));
  return out;
}

TEST(Union, TwoWindowsDropMembersAsTheyRunOut) {
  std::vector<VecScorer> members;
  members.emplace_back(std::vector<Posting>{{3, 1.0f}, {10, 2.0f}, {5000, 4.0f}});
  members.emplace_back(std::vector<Posting>{{10, 0.5f}, {4200, 8.0f}});
  Union<VecScorer, SumScoreCombiner> u(std::move(members));
  // The first window starts at doc 3 and spans 3 to 4098. It holds 3 and 10 from both lists, while
  // 4200 and 5000 stay in the members.
  EXPECT_EQ(u.doc(), 3u);
  EXPECT_EQ(u.score(), 1.0f);
  EXPECT_EQ(u.size_hint(), 3u);
  EXPECT_EQ(u.advance(), 10u);
  // 2.0 + 0.5 from the two members at doc 10.
  EXPECT_EQ(u.score(), 2.5f);
  EXPECT_EQ(u.num_docsets(), 2u);
  // 4200 starts the second window, 4200 to 8295. That window also takes 5000, which empties both
  // members.
  EXPECT_EQ(u.advance(), 4200u);
  EXPECT_EQ(u.score(), 8.0f);
  // Both members ran out while the second window was filled.
  EXPECT_EQ(u.num_docsets(), 0u);
  EXPECT_EQ(u.size_hint(), 0u);
  EXPECT_EQ(u.advance(), 5000u);
  EXPECT_EQ(u.score(), 4.0f);
  EXPECT_EQ(u.advance(), TERMINATED);
  EXPECT_EQ(u.advance(), TERMINATED);
}

TEST(Union, SharedDocScoresBySumOrOne) {
  auto make = [] {
    std::vector<std::unique_ptr<Scorer>> v;
    v.push_back(boxed(std::vector<Posting>{{7, 0.1f}}));
    v.push_back(boxed(std::vector<Posting>{{7, 0.2f}}));
    v.push_back(boxed(std::vector<Posting>{{7, 0.3f}}));
    return boxes(std::move(v));
  };
  BoxedSumUnion sum(make());
  // Matching the bits exactly requires summing in member order: 0.1 plus 0.2 first, then 0.3.
  EXPECT_TRUE(same_bits(sum.score(), (0.1f + 0.2f) + 0.3f));
  EXPECT_EQ(sum.advance(), TERMINATED);
  Union<ScorerBox, NoScoreCombiner> none(make());
  EXPECT_EQ(none.doc(), 7u);
  // NoScoreCombiner reports 1 whatever the member scores are.
  EXPECT_EQ(none.score(), 1.0f);
}

TEST(Union, NoScoreCombinerNeverAsksForScores) {
  std::vector<VecScorer> members;
  members.push_back(VecScorer::of_docs({1, 2}));
  members.push_back(VecScorer::of_docs({2, 3}));
  Union<VecScorer, NoScoreCombiner> u(std::move(members));
  // Doc 2, held by both members, comes out once.
  EXPECT_EQ(testing_support::drain_docs(u), (std::vector<DocId>{1, 2, 3}));
  // The members are gone, but none was ever scored: a VecScorer would have
  // read out of range on TERMINATED under the sanitizers.
}

TEST(Union, AllExhaustedAtConstruction) {
  std::vector<std::unique_ptr<Scorer>> v;
  v.push_back(boxed(std::vector<DocId>{}));
  v.push_back(boxed(std::vector<DocId>{}));
  BoxedSumUnion u(boxes(std::move(v)));
  EXPECT_EQ(u.doc(), TERMINATED);
  EXPECT_EQ(u.num_docsets(), 0u);
  EXPECT_EQ(u.count_including_deleted(), 0u);
  EXPECT_EQ(u.seek(5), TERMINATED);
}

TEST(Union, WindowSpansExactly4096Docs) {
  std::vector<VecScorer> members;
  // 100 + 4095 = 4195 is the last id of the window that starts at 100.
  members.push_back(VecScorer::of_docs({100, 100 + 4095, 100 + 4096}));
  Union<VecScorer, NoScoreCombiner> u(std::move(members));
  // 4195 shares the first window; 4196 is still in the member.
  EXPECT_EQ(u.num_docsets(), 1u);
  EXPECT_EQ(u.advance(), 4195u);
  EXPECT_EQ(u.num_docsets(), 1u);
  EXPECT_EQ(u.advance(), 4196u);
  EXPECT_EQ(u.num_docsets(), 0u);
}

TEST(Union, DocsNearTheTopOfTheIdRange) {
  // A 4096-wide window starting at top - 10 reaches past the largest DocId value, yet all three
  // docs must still come out in order.
  const DocId top = TERMINATED - 1;
  std::vector<VecScorer> members;
  members.push_back(VecScorer::of_docs({top - 10, top}));
  members.push_back(VecScorer::of_docs({top - 5}));
  Union<VecScorer, NoScoreCombiner> u(std::move(members));
  EXPECT_EQ(testing_support::drain_docs(u), (std::vector<DocId>{top - 10, top - 5, top}));
}

TEST(Union, SeekInsideWindowLeavesMembersAlone) {
  auto first = std::make_unique<VecScorer>(VecScorer::of_docs({1, 70, 200, 8000, 9000, 20000}));
  auto second = std::make_unique<VecScorer>(VecScorer::of_docs({5, 130, 9001}));
  VecScorer* watched = first.get();
  std::vector<ScorerBox> members;
  members.emplace_back(std::move(first));
  members.emplace_back(std::move(second));
  // The first window, 1 to 4096, holds 1, 5, 70, 130 and 200 from both members.
  Union<ScorerBox, NoScoreCombiner> u(std::move(members));
  EXPECT_EQ(u.seek(1), 1u);  // at or before the current doc
  EXPECT_EQ(u.seek(100), 130u);
  // A target below the current doc 130 returns 130 unchanged.
  EXPECT_EQ(u.seek(129), 130u);
  EXPECT_EQ(u.seek(131), 200u);
  // Seeks that land inside the window only move within it, so the member is never sought.
  EXPECT_EQ(watched->seeks(), 0);
  EXPECT_EQ(u.seek(8999), 9000u);  // beyond the window: members sought, window rebuilt
  EXPECT_EQ(watched->seeks(), 1);
  EXPECT_EQ(u.advance(), 9001u);
  // 20000 lies past the window rebuilt at 9000, which covered 9000 to 13095.
  EXPECT_EQ(u.seek(9002), 20000u);
  EXPECT_EQ(u.advance(), TERMINATED);
}

TEST(Union, SeekBeyondWindowDropsMembersThatRunOut) {
  std::vector<std::unique_ptr<Scorer>> v;
  v.push_back(boxed(std::vector<DocId>{0, 10}));
  v.push_back(boxed(std::vector<DocId>{1, 20000, 20001}));
  v.push_back(boxed(std::vector<DocId>{2, 30000}));
  BoxedSumUnion u(boxes(std::move(v)));
  // The first two members hold nothing at or after 25000 and run out. The third lands on 30000 and
  // empties while its window fills.
  EXPECT_EQ(u.seek(25000), 30000u);
  EXPECT_EQ(u.num_docsets(), 0u);
  EXPECT_EQ(u.advance(), TERMINATED);
}

TEST(Union, CountIncludingDeletedCountsDistinctDocs) {
  std::vector<VecScorer> members;
  members.push_back(VecScorer::of_docs({3, 10, 5000, 9000}));
  members.push_back(VecScorer::of_docs({10, 4200, 9000, 20000}));
  Union<VecScorer, SumScoreCombiner> u(std::move(members));
  EXPECT_EQ(u.advance(), 10u);
  // Counting starts at the current doc 10, so the already passed doc 3 is left out. 9000, held by
  // both members, counts once.
  EXPECT_EQ(u.count_including_deleted(), 5u);  // 10, 4200, 5000, 9000, 20000
  EXPECT_EQ(u.doc(), TERMINATED);
  EXPECT_EQ(u.advance(), TERMINATED);
}

// Random member lists against a set/map model: docs, scores, seeks and
// counts, with and without an alive bitset.
TEST(Union, MatchesModelOnRandomMembers) {
  // A fixed seed keeps every round repeatable.
  std::mt19937 rng(42);
  for (int round = 0; round < 60; ++round) {
    const uint32_t max_doc = std::uniform_int_distribution<uint32_t>(1, 20000)(rng);
    const int num_members = std::uniform_int_distribution<int>(1, 5)(rng);
    const double density = std::uniform_real_distribution<double>(0.0005, 0.3)(rng);
    std::vector<std::vector<Posting>> lists;
    std::map<DocId, Score> model;
    for (int m = 0; m < num_members; ++m) {
      lists.push_back(random_postings(rng, max_doc, density));
      // Scores are added in member order, the same order the union sums them, so the comparison
      // can be exact.
      for (const Posting& p : lists.back()) model[p.doc] += p.score;
    }
    // Each check gets a fresh union because draining, seeking and counting all move a union
    // forward.
    auto build = [&] {
      std::vector<std::unique_ptr<Scorer>> v;
      for (const auto& l : lists) v.push_back(boxed(l));
      return BoxedSumUnion(boxes(std::move(v)));
    };
    {
      BoxedSumUnion u = build();
      auto got = drain(u);
      ASSERT_EQ(got.size(), model.size()) << "round " << round;
      size_t i = 0;
      for (const auto& [doc, score] : model) {
        ASSERT_EQ(got[i].doc, doc);
        ASSERT_EQ(got[i].score, score);
        ++i;
      }
    }
    {
      BoxedSumUnion u = build();
      auto it = model.begin();
      // A step of 0 repeats a target, and steps up to 6000 can jump past a 4096-id window to force
      // member seeks.
      std::uniform_int_distribution<uint32_t> step(0, 6000);
      DocId target = 0;
      while (true) {
        target += step(rng);
        const DocId got = u.seek(target);
        // A target at or before the current doc returns the current doc, so the model searches
        // from the larger of the two. Once the model is past its end, it searches for TERMINATED
        // and stays at the end.
        it = model.lower_bound(std::max(target, it == model.end() ? TERMINATED : it->first));
        const DocId want = it == model.end() ? TERMINATED : it->first;
        ASSERT_EQ(got, want) << "seek " << target;
        if (got == TERMINATED) break;
        ASSERT_EQ(u.score(), it->second);
      }
    }
    {
      BoxedSumUnion u = build();
      EXPECT_EQ(u.count_including_deleted(), model.size());
      BoxedSumUnion v = build();
      const auto alive = testing_support::alive_bytes_without_multiples(max_doc, 3);
      uint32_t want = 0;
      // The alive bytes built with 3 leave out doc ids that are multiples of 3, so the model
      // counts only the other docs.
      for (const auto& entry : model) want += entry.first % 3 != 0;
      EXPECT_EQ(v.count(alive), want);
    }
  }
}

}  // namespace
}  // namespace quorlin
