// The best documents of a keyword search: the candidate order (those that
// hold every keyword as typed before the others, then by score), the bounded
// heap that keeps the k best while the scorers run, and the final sort.
//
// The ranked collector owns one heap per search. The array order of the heap
// is observable: documents of equal score keep it through the stable sort,
// so the sift steps below are part of the result order.
// Plain values; not synchronised.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "quorlin/query/scorer.h"

namespace tarnwick {

// Candidates a keyword search keeps for `limit` hits: max(limit,
// min(4 * limit, 80)), the product saturating. Each file is one candidate,
// so `limit` would do; the larger heap keeps which of many equally ranked
// documents come, and in what order, as before.
uint64_t candidate_count(uint64_t limit);

struct TopCandidate {
  quorlin::Score score = 0.0F;
  uint32_t segment_ord = 0;
  quorlin::DocId doc_id = 0;
  // Holds every keyword as typed (not only through a typing error or as the
  // start of a longer word): ranks above every candidate that does not.
  bool typed = false;
  friend bool operator==(const TopCandidate&, const TopCandidate&) = default;
};

// The score's position in the total order of 32-bit floats: negative values
// below positive ones, -0 below +0, NaNs at the ends.
int32_t score_total_key(quorlin::Score score);

// Typed first, then score by total order: what ranks two candidates.
std::strong_ordering compare_ranks(const TopCandidate& a, const TopCandidate& b);

// compare_ranks, then segment ordinal, then doc id; the minimum is the
// weakest candidate.
std::strong_ordering compare_candidates(const TopCandidate& a, const TopCandidate& b);

// At most `capacity` candidates in an array kept in heap order, the weakest
// at the root. Grows as candidates come; never reserves `capacity`, which
// may be any unsigned value.
class CandidateHeap {
 public:
  explicit CandidateHeap(uint64_t capacity) : capacity_(capacity) {}

  // Keeps `candidate` while the heap has room; when full, only a candidate
  // that ranks strictly above the weakest (compare_ranks) enters, and the
  // weakest candidate leaves.
  void offer(const TopCandidate& candidate);
  // Whether offer would keep a candidate of this rank.
  bool admits(const TopCandidate& candidate) const;

  // The array in heap order.
  const std::vector<TopCandidate>& entries() const { return entries_; }
  std::vector<TopCandidate> into_entries() && { return std::move(entries_); }

 private:
  void sift_up(size_t pos);
  // Moves the root's replacement down to a leaf along the smaller children,
  // then back up to its place.
  void sift_down_to_bottom();

  uint64_t capacity_;
  std::vector<TopCandidate> entries_;
};

// Sorts by descending rank (typed first, then score by total order),
// stably: equal ranks keep their order.
void sort_hits_by_score(std::vector<TopCandidate>& candidates);

}  // namespace tarnwick
