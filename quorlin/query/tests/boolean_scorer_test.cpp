/*
 * Tests the scorer shapes that boolean queries build from groups of sub-scorers. A lone scorer
 * passes through untouched, a should group of term scorers that all read freqs stays a plain list,
 * and other groups are boxed as a Union over either the term type or ScorerBox. A table then
 * drains combined should, must and must_not groups and compares docs and summed scores; unscored
 * runs give every hit 1.0.
 */
#include "quorlin/query/boolean_scorer.h"

#include <gtest/gtest.h>

#include "fake_scorer.h"

namespace quorlin {
namespace {

using testing_support::boxed;
using testing_support::drain;
using testing_support::drain_docs;
using testing_support::Posting;
using testing_support::VecScorer;

using Built = BuiltScorer<VecScorer>;

// With reads_freqs false the group no longer stays a plain list; union_of_scorers boxes it as a
// Union.
std::unique_ptr<Scorer> term(std::vector<Posting> postings, bool reads_freqs = true) {
  return std::make_unique<VecScorer>(std::move(postings), reads_freqs);
}

// A non-term scorer: a VecScorer hidden behind a box.
std::unique_ptr<Scorer> other(std::vector<Posting> postings) {
  // Boxing hides the VecScorer type, so the builders treat this as a non-term scorer.
  return std::make_unique<ScorerBox>(boxed(std::move(postings)));
}

// The same combiner goes to building and boxing, so scores are either summed or all flattened.
std::unique_ptr<Scorer> combine(ScorersByOccur groups, bool scoring) {
  if (scoring) {
    return box_built_scorer<VecScorer>(
        combine_scorers_by_occur<VecScorer>(std::move(groups), true, SumScoreCombiner{}), SumScoreCombiner{});
  }
  return box_built_scorer<VecScorer>(combine_scorers_by_occur<VecScorer>(std::move(groups), false, NoScoreCombiner{}),
                                     NoScoreCombiner{});
}

TEST(UnionOfScorers, GroupShapes) {
  {
    std::vector<std::unique_ptr<Scorer>> one;
    one.push_back(other({{1, 1.0f}}));
    Scorer* raw = one.front().get();
    Built b = union_of_scorers<VecScorer>(std::move(one), SumScoreCombiner{});
    // A lone scorer comes back as the very object passed in, not wrapped.
    EXPECT_EQ(std::get<std::unique_ptr<Scorer>>(b).get(), raw);
  }
  {
    std::vector<std::unique_ptr<Scorer>> terms;
    terms.push_back(term({{1, 1.0f}}));
    terms.push_back(term({{2, 1.0f}}));
    Built b = union_of_scorers<VecScorer>(std::move(terms), SumScoreCombiner{});
    ASSERT_TRUE(std::holds_alternative<std::vector<VecScorer>>(b));
    EXPECT_EQ(std::get<std::vector<VecScorer>>(b).size(), 2u);
  }
  {
    std::vector<std::unique_ptr<Scorer>> no_freqs;
    no_freqs.push_back(term({{1, 1.0f}}));
    no_freqs.push_back(term({{2, 1.0f}}, false));
    Built b = union_of_scorers<VecScorer>(std::move(no_freqs), SumScoreCombiner{});
    auto* boxed_union = std::get<std::unique_ptr<Scorer>>(b).get();
    // One term that does not read freqs is enough to box the whole group as a summing Union of
    // term scorers.
    EXPECT_NE((dynamic_cast<Union<VecScorer, SumScoreCombiner>*>(boxed_union)), nullptr);
  }
  {
    std::vector<std::unique_ptr<Scorer>> mixed;
    mixed.push_back(term({{1, 1.0f}}));
    mixed.push_back(other({{2, 1.0f}}));
    Built b = union_of_scorers<VecScorer>(std::move(mixed), NoScoreCombiner{});
    auto* boxed_union = std::get<std::unique_ptr<Scorer>>(b).get();
    // Mixing in a non-term scorer moves the union onto ScorerBox.
    EXPECT_NE((dynamic_cast<Union<ScorerBox, NoScoreCombiner>*>(boxed_union)), nullptr);
  }
  // An empty group is rejected with a Panic carrying the failed assertion's text.
  try {
    (void)union_of_scorers<VecScorer>({}, NoScoreCombiner{});
    FAIL();
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "assertion failed: !scorers.is_empty()");
  }
}

struct GroupCase {
  const char* name;
  std::vector<std::vector<Posting>> should, must, must_not;
  bool scoring;
  std::vector<Posting> expected;
};

TEST(CombineScorersByOccur, GroupingTable) {
  const std::vector<Posting> a = {{1, 1.0f}, {2, 1.0f}, {4, 1.0f}};
  const std::vector<Posting> b = {{2, 0.5f}, {3, 0.5f}, {4, 0.5f}};
  const std::vector<Posting> c = {{2, 0.25f}, {4, 0.25f}, {6, 0.25f}};
  // In "must and should" only a's docs match and c adds 0.25 at 2 and 4, giving 1.25. In "all
  // three" the musts a and c intersect to {2, 4}, must_not drops 4, and doc 2 scores 1.0 + 0.25
  // from the musts plus 0.5 from should b, which is 1.75.
  const GroupCase cases[] = {
      {"should only, scored", {a, b}, {}, {}, true, {{1, 1.0f}, {2, 1.5f}, {3, 0.5f}, {4, 1.5f}}},
      {"should only, unscored", {a, b}, {}, {}, false, {{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}}},
      {"must only", {}, {a, b}, {}, true, {{2, 1.5f}, {4, 1.5f}}},
      {"must and should, scored", {c}, {a}, {}, true, {{1, 1.0f}, {2, 1.25f}, {4, 1.25f}}},
      {"must and should, unscored", {c}, {a}, {}, false, {{1, 1.0f}, {2, 1.0f}, {4, 1.0f}}},
      {"should minus must_not", {a, b}, {}, {c}, true, {{1, 1.0f}, {3, 0.5f}}},
      {"must_not covers should", {a}, {}, {a, c}, true, {}},
      {"must_not only", {}, {}, {a, b}, true, {}},
      {"no group", {}, {}, {}, true, {}},
      {"all three", {b}, {a, c}, {{{4, 9.0f}}}, true, {{2, 1.75f}}},
  };
  for (const auto& k : cases) {
    ScorersByOccur groups;
    for (const auto& p : k.should) groups.add(Occur::Should, term(p));
    for (const auto& p : k.must) groups.add(Occur::Must, term(p));
    for (const auto& p : k.must_not) groups.add(Occur::MustNot, term(p));
    auto s = combine(std::move(groups), k.scoring);
    auto got = drain(*s);
    ASSERT_EQ(got.size(), k.expected.size()) << k.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].doc, k.expected[i].doc) << k.name;
      EXPECT_EQ(got[i].score, k.expected[i].score) << k.name;
    }
  }
}

TEST(CombineScorersByOccur, ShouldOfFrequencyTermsStaysAList) {
  ScorersByOccur groups;
  groups.add(Occur::Should, term({{1, 1.0f}}));
  groups.add(Occur::Should, term({{5, 1.0f}}));
  Built b = combine_scorers_by_occur<VecScorer>(std::move(groups), true, SumScoreCombiner{});
  EXPECT_TRUE(std::holds_alternative<std::vector<VecScorer>>(b));
}

TEST(CombineScorersByOccur, UnscoredMustDropsShould) {
  ScorersByOccur groups;
  groups.add(Occur::Must, term({{1, 2.0f}, {3, 2.0f}}));
  groups.add(Occur::Should, term({{1, 5.0f}}));
  auto s = combine(std::move(groups), false);
  // Without scoring, the should group cannot change which docs match or their scores, so the must
  // term scorer itself is returned and the should doc 1 is ignored.
  EXPECT_NE(dynamic_cast<VecScorer*>(s.get()), nullptr);
  EXPECT_EQ(drain_docs(*s), (std::vector<DocId>{1, 3}));
}

}  // namespace
}  // namespace quorlin
