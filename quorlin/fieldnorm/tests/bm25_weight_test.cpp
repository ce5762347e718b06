/*
 * Pins the f32 bit patterns of idf, norm cache, weight, score and max_score, so that any change in
 * operation order shows up. Also covers scoring with idf 1, boosting, the empty corpus and the n >
 * N panic.
 */
#include "quorlin/fieldnorm/bm25_weight.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

TEST(Bm25Weight, IdfBits) {
  struct Row {
    uint64_t n;
    uint64_t total;
    uint32_t bits;
  };
  const Row rows[] = {
      {1, 10, 0x3FFF07F4}, {0, 0, 0x3F317218}, {3, 1000, 0x40B4FDE3}, {999, 1000, 0x3AC48E41}, {0, 1, 0x3FB17218},
  };
  for (const Row& row : rows) EXPECT_EQ(bits(Bm25Weight::idf(row.n, row.total)), row.bits) << row.n << " " << row.total;
}

TEST(Bm25Weight, NormCacheBits) {
  struct Row {
    float average;
    uint8_t id;
    uint32_t bits;
  };
  const Row rows[] = {
      {5.5f, 0, 0x3E99999A},   {5.5f, 1, 0x3EED61BF},   {5.5f, 40, 0x40DB0DF7}, {5.5f, 41, 0x40E586FB},
      {5.5f, 100, 0x43FD7588}, {5.5f, 255, 0x4D9D1746}, {1.0f, 1, 0x3F99999A},  {1.0f, 255, 0x4ED80001},
  };
  for (const Row& row : rows) {
    const Bm25Weight weight = Bm25Weight::for_term(1, 10, row.average);
    EXPECT_EQ(bits(weight.norm_cache()[row.id]), row.bits) << row.average << " " << int(row.id);
  }
}

TEST(Bm25Weight, WeightScoreAndMaxScoreBits) {
  const Bm25Weight weight = Bm25Weight::for_term(1, 10, 5.5f);
  EXPECT_EQ(bits(weight.weight()), 0x408C4460u);
  EXPECT_EQ(bits(weight.score(7, 3)), 0x403D514Au);
  EXPECT_EQ(bits(weight.max_score()), 0x40711585u);
  // score(255, 2013265944) converts the term frequency to the float kMaxFieldnormAsFloat, so
  // max_score is the tf factor of that value times the weight.
  EXPECT_EQ(weight.max_score(), weight.weight() * (kMaxFieldnormAsFloat / (kMaxFieldnormAsFloat + weight.norm_cache()[255])));
  ASSERT_TRUE(weight.idf_source().has_value());
  EXPECT_EQ(weight.idf_source()->doc_freq, 1u);
  EXPECT_EQ(weight.idf_source()->total_num_docs, 10u);
  EXPECT_EQ(weight.average_fieldnorm(), 5.5f);
}

TEST(Bm25Weight, ScoringOffScoresExactlyOne) {
  const Bm25Weight weight = Bm25Weight::with_idf(1.0f, 1.0f);
  EXPECT_EQ(weight.weight(), 2.2f);
  // Length 1 with an average of 1 gives norm_cache[1] = (0.75 + 0.25) x 1.2 = 1.2, so the score is
  // 1 / 2.2 x 2.2.
  EXPECT_EQ(weight.score(1, 1), 1.0f);
  EXPECT_FALSE(weight.idf_source().has_value());
}

TEST(Bm25Weight, BoostScalesOnlyTheWeight) {
  const Bm25Weight weight = Bm25Weight::for_term(3, 1000, 7.0f);
  const Bm25Weight boosted = weight.boost_by(2.0f);
  EXPECT_EQ(boosted.weight(), weight.weight() * 2.0f);
  // Only the weight changes, so tf_factor and the ranking of one term's documents stay the same.
  EXPECT_EQ(boosted.norm_cache(), weight.norm_cache());
  EXPECT_EQ(boosted.average_fieldnorm(), weight.average_fieldnorm());
}

TEST(Bm25Weight, EmptyCorpusScoresNotANumber) {
  // A NaN average makes every norm cache entry NaN, so scores are NaN, while the idf of n = N = 0
  // stays finite.
  const Bm25Weight weight = Bm25Weight::for_term(0, 0, 0.0f / 0.0f);
  EXPECT_EQ(bits(weight.idf_value()), 0x3F317218u);
  EXPECT_TRUE(std::isnan(weight.score(3, 1)));
}

TEST(Bm25Weight, MoreDocsWithTermThanDocsStops) {
  try {
    (void)Bm25Weight::for_term(5, 3, 1.0f);
    FAIL();
  } catch (const Panic& panic) {
    // The message prints N first, then n.
    EXPECT_EQ(panic.message(), "3 >= 5");
  }
}

}  // namespace
}  // namespace quorlin
