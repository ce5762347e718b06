#include "tarnwick/search/top_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace tarnwick {
namespace {

TEST(CandidateCount, FourTimesTheLimitUpToEightyButNeverBelowTheLimit) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const std::pair<uint64_t, uint64_t> cases[] = {
      {1, 4}, {10, 40}, {20, 80}, {25, 80}, {80, 80}, {100, 100}, {kMax / 4 + 1, kMax / 4 + 1}, {kMax, kMax},
  };
  for (auto [limit, k] : cases) EXPECT_EQ(candidate_count(limit), k) << limit;
}

TEST(ScoreTotalKey, OrdersNegativesBelowPositivesAndMinusZeroBelowZero) {
  const float ordered[] = {-std::numeric_limits<float>::infinity(), -2.0F, -0.5F, -0.0F, 0.0F,
                           1e-30F, 1.0F, std::numeric_limits<float>::infinity(), std::nanf("")};
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_LT(score_total_key(ordered[i - 1]), score_total_key(ordered[i])) << i;
}

TEST(CandidateHeap, FullHeapRejectsTheWeakestScoreAndEvictsTheLowestAddressFirst) {
  CandidateHeap heap(3);
  heap.offer({1.0F, 1, 7});
  heap.offer({1.0F, 0, 9});
  heap.offer({2.0F, 0, 1});
  heap.offer({1.0F, 0, 2});  // equal to the weakest score: stays out
  std::vector<TopCandidate> kept = heap.entries();
  EXPECT_EQ(std::count(kept.begin(), kept.end(), TopCandidate{1.0F, 0, 2}), 0);

  heap.offer({3.0F, 2, 0});  // (1.0, segment 0, doc 9) leaves, not (1.0, 1, 7)
  kept = heap.entries();
  sort_hits_by_score(kept);
  EXPECT_EQ(kept, (std::vector<TopCandidate>{{3.0F, 2, 0}, {2.0F, 0, 1}, {1.0F, 1, 7}}));
}

// Against a model: the heap keeps exactly the k greatest candidates, its
// array stays in heap order, and the sort keeps the array order of ties.
TEST(CandidateHeap, KeepsTheGreatestCandidatesUnderTheCandidateOrder) {
  std::mt19937 rng(11);
  for (uint64_t capacity : {1U, 2U, 5U, 80U}) {
    CandidateHeap heap(capacity);
    std::vector<TopCandidate> all;
    for (uint32_t i = 0; i < 400; ++i) {
      // Few distinct scores, so that ties are common.
      const TopCandidate candidate{static_cast<float>(rng() % 6) * 0.5F, i % 3, i};
      all.push_back(candidate);
      heap.offer(candidate);
      const auto& entries = heap.entries();
      for (size_t pos = 1; pos < entries.size(); ++pos)
        ASSERT_TRUE(compare_candidates(entries[(pos - 1) / 2], entries[pos]) <= 0) << "heap order at " << pos;
    }
    // Which of several candidates tied at the weakest kept score survive
    // depends on arrival order, so the model compares scores only.
    std::vector<TopCandidate> kept = heap.entries();
    ASSERT_EQ(kept.size(), std::min<uint64_t>(capacity, all.size()));
    std::vector<float> model_scores;
    for (const TopCandidate& c : all) model_scores.push_back(c.score);
    std::sort(model_scores.begin(), model_scores.end(), std::greater<>());
    model_scores.resize(kept.size());
    std::vector<TopCandidate> sorted = kept;
    sort_hits_by_score(sorted);
    std::vector<float> kept_scores;
    for (const TopCandidate& c : sorted) kept_scores.push_back(c.score);
    EXPECT_EQ(kept_scores, model_scores) << capacity;

    // Stability: among equal scores, the order of the heap array.
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i - 1].score != sorted[i].score) continue;
      auto pos = [&](const TopCandidate& c) { return std::find(kept.begin(), kept.end(), c) - kept.begin(); };
      EXPECT_LT(pos(sorted[i - 1]), pos(sorted[i]));
    }
  }
}

TEST(SortHitsByScore, DescendingAndStableOnBothSidesOfTwentyEntries) {
  for (uint32_t size : {20U, 21U, 64U}) {
    std::vector<TopCandidate> candidates;
    for (uint32_t i = 0; i < size; ++i) candidates.push_back({static_cast<float>(i % 4), 0, i});
    sort_hits_by_score(candidates);
    for (size_t i = 1; i < candidates.size(); ++i) {
      ASSERT_GE(candidates[i - 1].score, candidates[i].score);
      if (candidates[i - 1].score == candidates[i].score) {
        EXPECT_LT(candidates[i - 1].doc_id, candidates[i].doc_id);
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
