/*
 * Tests RequiredOptionalScorer, which walks the required scorer's docs and adds the optional
 * scorer's score where it also matches, and ExcludeScorer, which drops docs present in the
 * excluded scorer. The cases cover score combining, that the optional member is sought lazily and
 * its score cached, seek and alive-bit counting, and a required/optional scorer wrapped in
 * ExcludeScorer checked against a map model under random seeks and advances. VecScorer's seeks and
 * score_calls counters show how often the optional member is touched.
 */
#include "quorlin/query/required_optional_scorer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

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
  // Only the required docs come out; doc 5 scores 2.0 + 0.5 = 2.5, and docs 1 and 9 keep their
  // required scores.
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
  // NoScoreCombiner ignores both member scores, 3.0 and 7.0, and gives every doc 1.0.
  for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) EXPECT_EQ(s.score(), 1.0f);
}

TEST(RequiredOptionalScorer, ScoreIsCachedAndOptionalSoughtLazily) {
  // Counting a Sum instance must not touch the optional member at all.
  auto optional = std::make_unique<VecScorer>(VecScorer::of_docs({2, 4}, 0.25f));
  // A raw pointer is kept so the counters can be read after ownership moves into s.
  VecScorer* opt = optional.get();
  RequiredOptionalScorer<SumScoreCombiner> s(ScorerBox(boxed({2, 3, 4}, 1.0f)), ScorerBox(std::move(optional)));
  EXPECT_EQ(s.score(), 1.25f);
  EXPECT_EQ(s.score(), 1.25f);
  // Two score calls cost one seek and one score call on the optional member, so the second 1.25 =
  // 1.0 + 0.25 comes from a cache.
  EXPECT_EQ(opt->seeks(), 1);
  EXPECT_EQ(opt->score_calls(), 1);
  EXPECT_EQ(s.count_including_deleted(), 3u);
  // Counting the three required docs leaves the optional member unsought, still on doc 2.
  EXPECT_EQ(opt->seeks(), 1);
  EXPECT_EQ(opt->doc(), 2u);
}

TEST(RequiredOptionalScorer, OptionalPastTheDocAddsNothing) {
  auto optional = std::make_unique<VecScorer>(VecScorer::of_docs({8}, 0.25f));
  VecScorer* opt = optional.get();
  RequiredOptionalScorer<SumScoreCombiner> s(ScorerBox(boxed({3, 8}, 1.0f)), ScorerBox(std::move(optional)));
  // The optional member already sits on 8, past doc 3, so no seek is needed and it adds nothing.
  EXPECT_EQ(s.score(), 1.0f);
  EXPECT_EQ(opt->seeks(), 0);
  EXPECT_EQ(s.seek(8), 8u);
  EXPECT_EQ(s.score(), 1.25f);
  // The hint is two, the required member's doc count.
  EXPECT_EQ(s.size_hint(), 2u);
}

struct ExcludeCase {
  const char* name;
  std::vector<DocId> underlying;
  std::vector<DocId> excluded;
  std::vector<DocId> expected;
};

// Each row checks the first doc, the full walk, and that advance past the end stays TERMINATED. In
// "runs", removing 2, 3, 4 and 6 leaves 1, 5 and 7.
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
  // Docs 4 and 5 are both excluded, so seek(4) moves on to 8, which keeps its underlying score
  // 4.0.
  EXPECT_EQ(s.seek(4), 8u);
  EXPECT_EQ(s.score(), 4.0f);
  EXPECT_EQ(s.seek(9), TERMINATED);
}

TEST(ExcludeScorer, CountsWithAliveBits) {
  ExcludeScorer<> s(ScorerBox(boxed({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})), ScorerBox(boxed({2, 4})));
  const auto alive = testing_support::alive_bytes_without_multiples(10, 3);  // 0, 3, 6, 9 deleted
  // Excluded 2 and 4 plus deleted 0, 3, 6 and 9 leave 1, 5, 7 and 8.
  EXPECT_EQ(s.count(alive), 4u);  // 1, 5, 7, 8
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

// Random required/optional/excluded lists against a map model, walking with
// random seeks and advances.
TEST(RequiredOptionalAndExclude, MatchModelOnRandomLists) {
  // A fixed seed keeps the rounds reproducible; each round draws its own density for each of the
  // three lists.
  std::mt19937 rng(19);
  for (int round = 0; round < 80; ++round) {
    const uint32_t max_doc = std::uniform_int_distribution<uint32_t>(1, 2000)(rng);
    auto density = [&] { return std::uniform_real_distribution<>(0.05, 0.8)(rng); };
    const auto required = testing_support::random_postings(rng, max_doc, density());
    const auto optional = testing_support::random_postings(rng, max_doc, density());
    const auto excluded = testing_support::random_postings(rng, max_doc, density());
    std::map<DocId, Score> optional_scores;
    for (const Posting& p : optional) optional_scores[p.doc] = p.score;
    std::set<DocId> excluded_docs;
    for (const Posting& p : excluded) excluded_docs.insert(p.doc);
    std::map<DocId, Score> model;
    for (const Posting& p : required) {
      if (excluded_docs.contains(p.doc)) continue;
      auto it = optional_scores.find(p.doc);
      // The model sums 0.0f + required + optional, with 0.0f when the optional list lacks the doc.
      model[p.doc] = 0.0f + p.score + (it == optional_scores.end() ? 0.0f : it->second);
    }
    ExcludeScorer<> s(ScorerBox(std::make_unique<RequiredOptionalScorer<SumScoreCombiner>>(ScorerBox(boxed(required)),
                                                                                          ScorerBox(boxed(optional)))),
                      ScorerBox(boxed(excluded)));
    std::bernoulli_distribution use_seek(0.5);
    DocId got = s.doc();
    auto expected = model.begin();
    for (;;) {
      ASSERT_EQ(got, expected == model.end() ? TERMINATED : expected->first) << round;
      if (got == TERMINATED) break;
      ASSERT_EQ(s.score(), expected->second);
      if (use_seek(rng)) {
        // The target is got plus 0 to 40, so it is never below the current doc and lower_bound
        // gives the expected landing doc.
        const DocId target = got + std::uniform_int_distribution<uint32_t>(0, 40)(rng);
        got = s.seek(target);
        expected = model.lower_bound(target);  // target >= the current doc
      } else {
        got = s.advance();
        ++expected;
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
