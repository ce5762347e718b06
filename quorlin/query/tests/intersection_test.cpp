/*
 * Tests build_intersection and align_to_common_doc over in-memory scorers from fake_scorer.h. The
 * cases cover the short-cuts for zero, one and disjoint inputs, the common docs reported by
 * walking, by counting and by buffer filling, the order in which member scores are summed, unboxed
 * leaders, seek behaviour, and agreement with a map model on random lists. Draining, counting and
 * filling each consume a scorer, so every check builds a fresh intersection from the same lists.
 * Where summation order matters, scores are compared bit for bit with same_bits.
 */
#include "quorlin/query/intersection.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_scorer.h"

namespace quorlin {
namespace {

using testing_support::boxed;
using testing_support::drain;
using testing_support::Posting;
using testing_support::same_bits;
using testing_support::VecScorer;

// Boxes each doc list into its own scorer and keeps the input order, which decides who leads when
// size hints tie.
std::vector<std::unique_ptr<Scorer>> scorers_of(std::vector<std::vector<DocId>> lists) {
  std::vector<std::unique_ptr<Scorer>> v;
  for (auto& l : lists) v.push_back(boxed(std::move(l)));
  return v;
}

// Zero inputs must give an EmptyScorer, and so must {1,3,5} with {2,4,6}, which share no doc and
// are already at TERMINATED.
TEST(Intersection, BuildShortCuts) {
  auto none = build_intersection(scorers_of({}));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(none.get()), nullptr);

  auto single = scorers_of({{4, 8}});
  Scorer* raw = single.front().get();
  auto one = build_intersection(std::move(single));
  // Equal raw pointers show that the lone scorer comes back as is, with no wrapper around it.
  EXPECT_EQ(one.get(), raw);

  auto disjoint = build_intersection(scorers_of({{1, 3, 5}, {2, 4, 6}}));
  EXPECT_NE(dynamic_cast<EmptyScorer*>(disjoint.get()), nullptr);
  EXPECT_EQ(disjoint->doc(), TERMINATED);
}

TEST(Intersection, AlignRequiresDocSets) {
  // An empty input must throw Panic with this exact message; reaching FAIL means nothing was
  // thrown.
  try {
    (void)align_to_common_doc({});
    FAIL();
  } catch (const Panic& panic) {
    EXPECT_STREQ(panic.what(), "assertion failed: !docsets.is_empty()");
  }
}

// One table row: a label for failure messages, the sorted lists to intersect, and the docs all of
// them share.
struct IntersectionCase {
  const char* name;
  std::vector<std::vector<DocId>> lists;
  std::vector<DocId> expected;
};

// Row "third lacks a leader doc": the third list has no 4, so only 1, 7 and 10 of 1,4,7,10
// survive.
TEST(Intersection, CommonDocsTable) {
  const IntersectionCase cases[] = {
      {"two", {{1, 2, 3, 9}, {2, 3, 8, 9}}, {2, 3, 9}},
      {"third lacks a leader doc", {{1, 4, 7, 10}, {1, 4, 7, 10}, {1, 2, 3, 7, 8, 9, 10, 11, 12}}, {1, 7, 10}},
      {"first common late", {{5, 100}, {0, 1, 2, 100}, {3, 99, 100, 101}}, {100}},
      {"four", {{0, 2, 4, 6, 8, 10, 12}, {0, 3, 6, 9, 12}, {0, 4, 6, 8, 12}, {0, 1, 6, 12, 13}}, {0, 6, 12}},
  };
  for (const auto& c : cases) {
    auto s = build_intersection(scorers_of(c.lists));
    EXPECT_EQ(testing_support::drain_docs(*s), c.expected) << c.name;
    auto counted = build_intersection(scorers_of(c.lists));
    EXPECT_EQ(counted->count_including_deleted(), c.expected.size()) << c.name;
    auto filled = build_intersection(scorers_of(c.lists));
    // kDocSetBufferLen slots hold every expected doc in these rows, so one call must return them
    // all, and n says how many slots were written.
    std::array<DocId, kDocSetBufferLen> buffer{};
    const size_t n = filled->fill_buffer(buffer);
    EXPECT_EQ(std::vector<DocId>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), c.expected)
        << c.name;
  }
}

TEST(Intersection, SmallestSizeHintsLeadStably) {
  // Equal hints keep input order: a leads, b follows, c (largest) is other.
  std::vector<std::unique_ptr<Scorer>> v;
  v.push_back(boxed(std::vector<Posting>{{1, 1.0f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}}));  // c
  v.push_back(boxed(std::vector<Posting>{{2, 0.1f}, {4, 0.1f}}));                         // a
  v.push_back(boxed(std::vector<Posting>{{2, 0.2f}, {4, 0.2f}}));                         // b
  // c has four docs, and a and b tie at two, so the tie keeps input order: a leads and b follows.
  auto s = build_intersection(std::move(v));
  EXPECT_EQ(s->doc(), 2u);
  // The reported hint is two, the size of the smallest member.
  EXPECT_EQ(s->size_hint(), 2u);
  // (a + b) + (-0.0 + c)
  EXPECT_TRUE(same_bits(s->score(), (0.1f + 0.2f) + (-0.0f + 1.0f)));
}

TEST(Intersection, ScoreOrderIsLeadersThenOthers) {
  // Chosen so that the other grouping gives different bits.
  const float a = 1e8f, b = -1e8f, c = 1.0f, d = 3.0f;
  ASSERT_FALSE(same_bits((a + b) + (c + d), ((a + c) + b) + d));
  std::vector<std::unique_ptr<Scorer>> v;
  // The lists differ in length: a and b have one doc each, c has two and d has three, so a and b
  // sum first and c and d are added starting from -0.0.
  v.push_back(boxed(std::vector<Posting>{{5, a}}));
  v.push_back(boxed(std::vector<Posting>{{5, b}}));
  v.push_back(boxed(std::vector<Posting>{{5, c}, {6, 0.0f}}));
  v.push_back(boxed(std::vector<Posting>{{5, d}, {6, 0.0f}, {7, 0.0f}}));
  auto s = build_intersection(std::move(v));
  EXPECT_TRUE(same_bits(s->score(), (a + b) + ((-0.0f + c) + d)));
}

TEST(Intersection, LeadersOfKnownTypeAreUnboxed) {
  std::vector<std::unique_ptr<Scorer>> v;
  v.push_back(boxed(std::vector<DocId>{1, 2, 3}));
  v.push_back(boxed(std::vector<DocId>{2, 3}));
  // Naming VecScorer lets leaders of that type be unboxed, so the result must be an
  // Intersection<VecScorer>.
  auto s = build_intersection<VecScorer>(std::move(v));
  EXPECT_NE(dynamic_cast<Intersection<VecScorer>*>(s.get()), nullptr);
  EXPECT_EQ(testing_support::drain_docs(*s), (std::vector<DocId>{2, 3}));
}

TEST(Intersection, SeekBeforeCurrentStays) {
  auto s = build_intersection(scorers_of({{2, 5, 9, 20}, {5, 9, 20}}));
  EXPECT_EQ(s->doc(), 5u);
  // A target before the current doc 5 leaves it on 5, and target 6 lands on 9, the next common
  // doc.
  EXPECT_EQ(s->seek(3), 5u);
  EXPECT_EQ(s->seek(6), 9u);
  EXPECT_EQ(s->seek(21), TERMINATED);
  // Once terminated, advance stays TERMINATED.
  EXPECT_EQ(s->advance(), TERMINATED);
}

TEST(Intersection, MatchesModelOnRandomMembers) {
  // The fixed seed makes every round reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 80; ++round) {
    const uint32_t max_doc = std::uniform_int_distribution<uint32_t>(1, 3000)(rng);
    const int k = std::uniform_int_distribution<int>(2, 4)(rng);
    std::vector<std::vector<Posting>> lists;
    for (int m = 0; m < k; ++m) {
      lists.push_back(testing_support::random_postings(rng, max_doc, std::uniform_real_distribution<>(0.2, 0.9)(rng)));
    }
    // The model keeps each doc of lists[0] found in every list, with scores summed in list order
    // from 0.0f.
    std::map<DocId, Score> model;
    for (const Posting& p : lists[0]) {
      bool all = true;
      Score sum = 0.0f;
      for (const auto& l : lists) {
        auto it = std::lower_bound(l.begin(), l.end(), p.doc, [](const Posting& q, DocId d) { return q.doc < d; });
        if (it == l.end() || it->doc != p.doc) {
          all = false;
          break;
        }
        sum += it->score;
      }
      if (all) model[p.doc] = sum;
    }
    auto build = [&] {
      std::vector<std::unique_ptr<Scorer>> v;
      for (const auto& l : lists) v.push_back(boxed(l));
      return build_intersection(std::move(v));
    };
    auto s = build();
    auto got = drain(*s);
    ASSERT_EQ(got.size(), model.size()) << round;
    size_t i = 0;
    for (const auto& [doc, score] : model) {
      ASSERT_EQ(got[i].doc, doc);
      ASSERT_EQ(got[i].score, score);
      ++i;
    }
    auto seeker = build();
    DocId target = 0;
    for (;;) {
      // Steps of 0 are possible, so the target can repeat, and the loop ends once TERMINATED comes
      // back.
      target += std::uniform_int_distribution<uint32_t>(0, 200)(rng);
      auto it = model.lower_bound(target);
      const DocId want = it == model.end() ? TERMINATED : it->first;
      const DocId current = seeker->doc();
      const DocId got_doc = seeker->seek(target);
      // Seek never moves back: a target at or below the current doc must leave it there, else the
      // model's next doc at or after the target.
      ASSERT_EQ(got_doc, std::max(want, current == TERMINATED ? want : current));
      if (got_doc == TERMINATED) break;
    }
    // The expected count keeps only the odd model docs, so here docs divisible by 2 count as
    // deleted.
    const auto alive = testing_support::alive_bytes_without_multiples(max_doc, 2);
    uint32_t want_alive = 0;
    for (const auto& entry : model) want_alive += entry.first % 2 != 0;
    EXPECT_EQ(build()->count(alive), want_alive);
  }
}

}  // namespace
}  // namespace quorlin
