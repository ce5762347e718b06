/*
 * Checks BitSetDocSet against plain sorted doc lists: walking by advance, seeking to rising
 * targets, and counting with and without an alive mask, on empty sets and on sizes either side of
 * multiples of 64 at sparse, half and full density. It also checks that ConstScorer gives every
 * doc of a wrapped bit set one fixed score while keeping its counts, and that EmptyScorer answers
 * TERMINATED or zero to every call.
 */
#include "quorlin/query/bitset_doc_set.h"

#include <gtest/gtest.h>

#include <random>

#include "fake_scorer.h"

namespace quorlin {
namespace {

// Callers pass only docs below max_value, which is the size the set is built for.
BitSet make_bitset(uint32_t max_value, const std::vector<DocId>& docs) {
  BitSet bits = BitSet::with_max_value(max_value);
  for (DocId d : docs) bits.insert(d);
  return bits;
}

// Each doc below max_value is kept with probability density, so the list is ascending and holds
// every doc at density 1.0.
std::vector<DocId> random_docs(std::mt19937& rng, uint32_t max_value, double density) {
  std::bernoulli_distribution take(density);
  std::vector<DocId> docs;
  for (DocId d = 0; d < max_value; ++d) {
    if (take(rng)) docs.push_back(d);
  }
  return docs;
}

TEST(BitSetDocSet, EmptySets) {
  for (uint32_t max_value : {0u, 1u, 64u, 200u}) {
    BitSetDocSet s(make_bitset(max_value, {}));
    EXPECT_EQ(s.doc(), TERMINATED);
    EXPECT_EQ(s.advance(), TERMINATED);
    EXPECT_EQ(s.seek(0), TERMINATED);
    EXPECT_EQ(s.size_hint(), 0u);
    EXPECT_EQ(s.count_including_deleted(), 0u);
  }
}

// Sizes around word boundaries: walks, seeks and counts against the list.
TEST(BitSetDocSet, MatchesListAcrossWordBoundaries) {
  std::mt19937 rng(3);
  for (uint32_t max_value : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4097u}) {
    for (double density : {0.02, 0.5, 1.0}) {
      const auto docs = random_docs(rng, max_value, density);
      BitSetDocSet walk(make_bitset(max_value, docs));
      EXPECT_EQ(walk.size_hint(), docs.size());
      EXPECT_EQ(testing_support::drain_docs(walk), docs) << max_value;
      EXPECT_EQ(walk.advance(), TERMINATED);

      BitSetDocSet seeker(make_bitset(max_value, docs));
      DocId target = 0;
      for (;;) {
        // A step of 0 repeats a target, and a target can fall behind a doc the set has already
        // jumped past; seek then stays where it is, hence the max with current below.
        target += std::uniform_int_distribution<uint32_t>(0, 70)(rng);
        const DocId current = seeker.doc();
        auto it = std::lower_bound(docs.begin(), docs.end(), std::max(target, current));
        // Once TERMINATED, the set stays there whatever the target.
        const DocId want = current == TERMINATED ? TERMINATED : (it == docs.end() ? TERMINATED : *it);
        ASSERT_EQ(seeker.seek(target), want) << max_value << " seek " << target;
        if (want == TERMINATED) break;
      }
      EXPECT_EQ(seeker.advance(), TERMINATED);

      BitSetDocSet counter(make_bitset(max_value, docs));
      // count_including_deleted counts from the current doc to the end and leaves the set at
      // TERMINATED: after one advance off docs[0] that gives docs.size() - 1.
      if (!docs.empty()) counter.advance();
      EXPECT_EQ(counter.count_including_deleted(), docs.empty() ? 0 : docs.size() - 1);
      EXPECT_EQ(counter.doc(), TERMINATED);

      // The mask keeps docs that are not multiples of 5, so doc 0 never counts.
      const auto alive = testing_support::alive_bytes_without_multiples(max_value, 5);
      BitSetDocSet alive_counter(make_bitset(max_value, docs));
      EXPECT_EQ(alive_counter.count(alive), std::count_if(docs.begin(), docs.end(), [](DocId d) { return d % 5; }));
    }
  }
}

TEST(BitSetDocSet, SeekPastMaxValueEndsForGood) {
  BitSetDocSet s(make_bitset(130, {1, 2, 3, 129}));
  EXPECT_EQ(s.doc(), 1u);
  EXPECT_EQ(s.seek(130), TERMINATED);
  // Bits 2 and 3 were still in the current word: they must not come back.
  EXPECT_EQ(s.advance(), TERMINATED);
  EXPECT_EQ(s.count_including_deleted(), 0u);
}

// From doc 0, seek(131) reaches the word holding 130 and must drop that lower bit to land on 140.
TEST(BitSetDocSet, SeekIntoLaterWordSkipsLowerBits) {
  BitSetDocSet s(make_bitset(300, {0, 130, 140, 200}));
  EXPECT_EQ(s.seek(131), 140u);
  EXPECT_EQ(s.seek(140), 140u);
  EXPECT_EQ(s.advance(), 200u);
}

TEST(ConstScorer, ConstantScoreOverBitSet) {
  ConstScorer s(BitSetDocSet(make_bitset(100, {10, 70})), 1.5f);
  EXPECT_EQ(s.doc(), 10u);
  EXPECT_EQ(s.score(), 1.5f);
  EXPECT_EQ(s.advance(), 70u);
  EXPECT_EQ(s.score(), 1.5f);
  EXPECT_EQ(s.size_hint(), 2u);
  // Counted from the current doc 70, so only one doc remains.
  EXPECT_EQ(s.count_including_deleted(), 1u);
}

TEST(EmptyScorer, MatchesNothing) {
  EmptyScorer s;
  std::array<DocId, kDocSetBufferLen> buffer{};
  EXPECT_EQ(s.doc(), TERMINATED);
  EXPECT_EQ(s.advance(), TERMINATED);
  EXPECT_EQ(s.seek(3), TERMINATED);
  EXPECT_EQ(s.fill_buffer(buffer), 0u);
  EXPECT_EQ(s.size_hint(), 0u);
  EXPECT_EQ(s.count_including_deleted(), 0u);
  EXPECT_EQ(s.score(), 0.0f);
}

}  // namespace
}  // namespace quorlin
