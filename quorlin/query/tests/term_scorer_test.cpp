/*
 * Tests TermScorer over one term's postings written by the real serializer and read back
 * (term_postings.h). Block bounds, whether taken from stored pairs before decoding or from decoded
 * docs, must never fall below a real score. The cases also cover an undecoded tail whose doc
 * outscores the weight's maximum, scorers that are empty or read no frequencies, and
 * block_wand_single_scorer against a full scan. BoundCase pairs write-time and search-time norms
 * and averages; Built holds one random term and makes a fresh scorer for each walk, since every
 * walk consumes it.
 */
#include "quorlin/query/term_scorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorlin/query/block_wand.h"
#include "term_postings.h"
#include "top_k.h"

namespace quorlin {
namespace {

using test::brute_top_k;
using test::DocFreq;
using test::Hit;
using test::TopK;

// Raw float bits compare scores exactly, so even 0.0 and -0.0 differ.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// How a scorer sees the blocks a writer ranked.
struct BoundCase {
  // Labels failure messages.
  std::string name;
  // Without writer norms, the blocks are written with no maxima.
  bool writer_has_norms;
  float writer_average;
  // Feeds the BM25 weight, while writer_average ranks the block maxima.
  float search_average;
  bool search_has_norms;  // else constant id 1, as with scoring off
};

// Covers search averages equal to, above and below the writer's, blocks written without norms, and
// constant norms at search.
const BoundCase kBoundCases[] = {
    {"same average", true, 6.0f, 6.0f, true},
    {"larger search average", true, 6.0f, 18.0f, true},
    {"smaller search average", true, 6.0f, 1.5f, true},
    {"blocks written without norms", false, 6.0f, 6.0f, true},
    {"constant norms at search", true, 6.0f, 1.0f, false},
};

struct Built {
  std::vector<DocFreq> docs;
  std::vector<uint8_t> ids;
  // Computed once from the search average and shared by every scorer that make builds.
  Bm25Weight weight;
  // Points into the static kBoundCases, so it outlives the Built.
  const BoundCase* c;

  // Rewrites the postings on every call, so each scorer starts at the first doc. Without search
  // norms it uses constant id 1 and an unusable ranking; otherwise the ranking gets the writer's
  // average.
  TermScorer make() const {
    SegmentPostings postings =
        test::write_term(docs, c->writer_has_norms ? std::optional(test::norms_of(ids)) : std::nullopt,
                         c->writer_average);
    const uint32_t max_doc = static_cast<uint32_t>(ids.size());
    if (!c->search_has_norms) {
      return TermScorer(std::move(postings), FieldNormReader::constant(max_doc, 1), weight,
                        BlockMaxRanking::unusable());
    }
    return TermScorer(std::move(postings), test::norms_of(ids), weight,
                      BlockMaxRanking::with_average(c->writer_average));
  }
};

Built build(const BoundCase& c, std::mt19937& rng, uint32_t num_docs) {
  // The segment holds at least twice the term's docs and never fewer than 50: 700 docs give 1400,
  // one doc gives 50.
  const uint32_t max_doc = std::max<uint32_t>(2 * num_docs, 50);
  test::RandomTerm term = test::random_term(rng, max_doc, num_docs);
  return Built{std::move(term.docs), std::move(term.fieldnorm_ids),
               Bm25Weight::for_term(num_docs, max_doc, c.search_average), &c};
}

// The real score of every doc, from a scorer walked to the end.
std::map<DocId, Score> all_scores(TermScorer scorer) {
  std::map<DocId, Score> scores;
  // Walks every doc once and records its score; the scorer is taken by value and used up.
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) scores[d] = scorer.score();
  return scores;
}

TEST(TermScorer, BlockBoundsNeverBelowARealScore) {
  for (const BoundCase& c : kBoundCases) {
    // 127, 128 and 129 give a tail alone, exactly one full block, and a full block plus a one-doc
    // tail.
    for (uint32_t num_docs : {1u, 127u, 128u, 129u, 300u, 700u}) {
      std::mt19937 rng(num_docs * 31 + 7);
      const Built b = build(c, rng, num_docs);
      const std::map<DocId, Score> scores = all_scores(b.make());
      ASSERT_EQ(scores.size(), num_docs);
      const Score max_score = b.make().max_score();
      for (size_t first = 0; first < num_docs; first += 128) {
        const size_t last = std::min<size_t>(first + 128, num_docs) - 1;
        // Blocks hold 128 docs: 300 docs give full blocks 0–127 and 128–255 and a tail of 44,
        // whose last_doc_in_block is TERMINATED.
        const bool tail = last - first + 1 < 128;
        TermScorer scorer = b.make();
        scorer.shallow_seek(b.docs[first].doc);
        EXPECT_EQ(scorer.last_doc_in_block(), tail ? TERMINATED : b.docs[last].doc) << c.name;
        // Read after shallow_seek, before the block is decoded, and compared with the bound read
        // after a real seek.
        const Score undecoded = scorer.block_max_score();
        ASSERT_EQ(scorer.seek(b.docs[first].doc), b.docs[first].doc);
        const Score decoded = scorer.block_max_score();
        for (size_t i = first; i <= last; ++i) {
          const Score score = scores.at(b.docs[i].doc);
          EXPECT_LE(score, undecoded) << c.name << " docs " << num_docs << " at " << i;
          EXPECT_LE(score, decoded) << c.name << " docs " << num_docs << " at " << i;
          EXPECT_LE(score, max_score) << c.name << " docs " << num_docs << " at " << i;
        }
      }
    }
  }
}

// A tail doc repeating its term more often than its fieldnorm length scores
// above the score of the largest fieldnorm and frequency, which therefore
// cannot stand for the bound of an undecoded tail.
TEST(TermScorer, UndecodedTailBoundCoversDocsLongerThanTheirNorm) {
  std::vector<DocFreq> docs;
  // 128 docs at tf 1 fill one full block; doc 128 alone forms a tail with tf 9 and fieldnorm id 1,
  // against id 30 everywhere else.
  for (DocId d = 0; d < 128; ++d) docs.push_back({d, 1});
  docs.push_back({128, 9});
  std::vector<uint8_t> ids(129, 30);
  ids[128] = 1;
  const Bm25Weight weight = Bm25Weight::for_term(129, 129, 1.0f);
  TermScorer scorer(test::write_term(docs, test::norms_of(ids), 1.0f), test::norms_of(ids), weight);
  const Score tail_score = weight.score(1, 9);
  // Premise: the tail doc outscores weight.max_score(), so the undecoded bound must go above it.
  ASSERT_GT(tail_score, weight.max_score());
  scorer.shallow_seek(128);
  EXPECT_GE(scorer.block_max_score(), tail_score);
  EXPECT_GE(scorer.max_score(), tail_score);
  ASSERT_EQ(scorer.seek(128), 128u);
  EXPECT_EQ(bits(scorer.score()), bits(tail_score));
  // Once decoded, the tail's bound is its best score exactly.
  EXPECT_EQ(bits(scorer.block_max_score()), bits(tail_score));
}

TEST(TermScorer, BoundOfAPackedBlockIsItsStoredPairUnderTheWritersAverage) {
  std::vector<DocFreq> docs;
  // 130 docs make a 128-doc packed block plus a 2-doc tail. Doc 5, with tf 3 and id 7, is the
  // block's best, so the bound is weight × 3 / (norm_cache[7] + 3).
  for (DocId d = 0; d < 130; ++d) docs.push_back({d, 1});
  docs[5].term_freq = 3;
  std::vector<uint8_t> ids(130, 50);
  ids[5] = 7;
  const Bm25Weight weight = Bm25Weight::for_term(130, 200, 10.0f);
  const Score expected = weight.weight() * (3.0f / (weight.norm_cache()[7] + 3.0f));
  {
    TermScorer scorer(test::write_term(docs, test::norms_of(ids), 10.0f), test::norms_of(ids), weight);
    // The bound is read right after construction, before any seek; it is the same with the default
    // ranking and with with_average(10.0f).
    EXPECT_EQ(bits(scorer.block_max_score()), bits(expected));
  }
  {
    TermScorer scorer(test::write_term(docs, test::norms_of(ids), 10.0f), test::norms_of(ids), weight,
                      BlockMaxRanking::with_average(10.0f));
    EXPECT_EQ(bits(scorer.block_max_score()), bits(expected));
  }
  {
    // Without norms at write time the pair is (0, 0): the bound is the weight.
    TermScorer scorer(test::write_term(docs, std::nullopt, 10.0f), test::norms_of(ids), weight);
    EXPECT_EQ(bits(scorer.block_max_score()), bits(weight.weight()));
  }
}

// The empty scorer is terminated from the start, with no block and a zero maximum. Requesting
// Basic drops frequencies, so term_freq reads 1 and doc 2 scores as tf 1 rather than 5 at
// fieldnorm id 3.
TEST(TermScorer, EmptyAndFrequencyModes) {
  TermScorer empty = TermScorer::empty(Bm25Weight::for_term(0, 10, 1.0f));
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.size_hint(), 0u);
  EXPECT_EQ(empty.advance(), TERMINATED);
  EXPECT_EQ(empty.last_doc_in_block(), TERMINATED);
  EXPECT_EQ(empty.max_score(), 0.0f);

  const std::vector<DocFreq> docs = {{2, 5}, {9, 7}};
  const std::vector<uint8_t> ids(10, 3);
  const Bm25Weight weight = Bm25Weight::for_term(2, 10, 4.0f);
  TermScorer with(test::write_term(docs, test::norms_of(ids), 4.0f), test::norms_of(ids), weight);
  EXPECT_TRUE(with.reads_term_freqs());
  EXPECT_EQ(with.term_freq(), 5u);
  TermScorer without(test::write_term(docs, test::norms_of(ids), 4.0f, IndexRecordOption::Basic),
                     test::norms_of(ids), weight);
  EXPECT_FALSE(without.reads_term_freqs());
  EXPECT_EQ(without.term_freq(), 1u);
  EXPECT_EQ(bits(without.score()), bits(weight.score(3, 1)));
  EXPECT_EQ(with.seek(9), 9u);
  EXPECT_EQ(bits(with.score()), bits(weight.score(3, 7)));
  // explain must produce the same bits as score.
  EXPECT_EQ(bits(with.explain().value()), bits(with.score()));
}

TEST(BlockWandSingleScorer, MatchesAScanOfEveryDoc) {
  for (const BoundCase& c : kBoundCases) {
    for (uint32_t num_docs : {129u, 700u, 2000u}) {
      std::mt19937 rng(num_docs + 5);
      const Built b = build(c, rng, num_docs);
      const std::map<DocId, Score> scores = all_scores(b.make());
      std::vector<Score> sorted;
      for (const auto& [doc, score] : scores) sorted.push_back(score);
      std::sort(sorted.begin(), sorted.end());
      // Fixed thresholds: exactly the docs scoring strictly above, equal excluded.
      for (Score threshold : {-1.0f, sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back()}) {
        std::vector<Hit> expected;
        for (const auto& [doc, score] : scores) {
          if (score > threshold) expected.push_back({doc, score});
        }
        std::vector<Hit> got;
        block_wand_single_scorer(b.make(), threshold, [&](DocId doc, Score score) {
          got.push_back({doc, score});
          // Returning the same threshold keeps it fixed for the whole walk.
          return threshold;
        });
        EXPECT_EQ(got, expected) << c.name << " docs " << num_docs << " threshold " << threshold;
      }
      for (size_t k : {1u, 10u, 100u}) {
        TopK top(k);
        // Here the threshold comes from TopK as it fills, and the sorted hits must match a
        // brute-force top k.
        block_wand_single_scorer(b.make(), -1.0f, [&](DocId doc, Score score) { return top.collect(doc, score); });
        EXPECT_EQ(top.sorted(), brute_top_k(scores, k)) << c.name << " docs " << num_docs << " k " << k;
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
