/*
 * Picks the best-ranked search candidates. A bounded min-heap keeps its weakest candidate at the
 * root, so a new one enters only by ranking above it, and the survivors are then sorted best
 * first. Rank compares `typed` first, then score through an integer key. Segment and doc id only
 * fix the heap's order among equal ranks.
 */
#include "tarnwick/search/top_candidates.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace tarnwick {

// Returns how many candidates to gather for `limit` hits: four times the limit, saturating rather
// than overflowing, capped at 80 but never below the limit. So 10 gives 40, 30 gives 80 and 100
// gives 100.
uint64_t candidate_count(uint64_t limit) {
  constexpr uint64_t kMaxExtraCandidates = 80;
  const uint64_t quadruple = limit > std::numeric_limits<uint64_t>::max() / 4 ? std::numeric_limits<uint64_t>::max()
                                                                              : limit * 4;
  return std::max(limit, std::min(quadruple, kMaxExtraCandidates));
}

// Returns an int32 whose order matches the float's: non-negative bits stay as they are, and
// negative ones flip all but the sign bit. So -2.0 sorts below -1.0, and -0.0 sorts just below
// 0.0.
int32_t score_total_key(quorlin::Score score) {
  const auto bits = std::bit_cast<int32_t>(score);
  return bits < 0 ? bits ^ std::numeric_limits<int32_t>::max() : bits;
}

std::strong_ordering compare_ranks(const TopCandidate& a, const TopCandidate& b) {
  if (auto by_typed = a.typed <=> b.typed; by_typed != 0) return by_typed;
  return score_total_key(a.score) <=> score_total_key(b.score);
}

std::strong_ordering compare_candidates(const TopCandidate& a, const TopCandidate& b) {
  if (auto by_rank = compare_ranks(a, b); by_rank != 0) return by_rank;
  if (auto by_segment = a.segment_ord <=> b.segment_ord; by_segment != 0) return by_segment;
  return a.doc_id <=> b.doc_id;
}

void CandidateHeap::offer(const TopCandidate& candidate) {
  if (entries_.size() < capacity_) {
    entries_.push_back(candidate);
    sift_up(entries_.size() - 1);
    return;
  }
  // At capacity a candidate must rank strictly above the root, so one that ties the weakest kept
  // candidate is refused.
  if (!admits(candidate)) return;
  // Remove the root, then insert: the order of the array afterwards decides
  // the order of equal scores, so both steps are kept apart.
  entries_.front() = entries_.back();
  entries_.pop_back();
  if (!entries_.empty()) sift_down_to_bottom();
  entries_.push_back(candidate);
  sift_up(entries_.size() - 1);
}

bool CandidateHeap::admits(const TopCandidate& candidate) const {
  if (entries_.size() < capacity_) return true;
  return !entries_.empty() && compare_ranks(candidate, entries_.front()) > 0;
}

void CandidateHeap::sift_up(size_t pos) {
  const TopCandidate moving = entries_[pos];
  while (pos > 0) {
    const size_t parent = (pos - 1) / 2;
    if (compare_candidates(entries_[parent], moving) <= 0) break;
    entries_[pos] = entries_[parent];
    pos = parent;
  }
  entries_[pos] = moving;
}

// Walks the hole down along the smaller child to the bottom without comparing against the moved
// element, places it there, then sifts it back up.
void CandidateHeap::sift_down_to_bottom() {
  const size_t end = entries_.size();
  const TopCandidate moving = entries_.front();
  size_t pos = 0;
  size_t child = 1;
  while (end >= 2 && child <= end - 2) {
    if (compare_candidates(entries_[child + 1], entries_[child]) < 0) ++child;
    entries_[pos] = entries_[child];
    pos = child;
    child = 2 * pos + 1;
  }
  // When only a left child remains at the last position, the hole takes it.
  if (child == end - 1) {
    entries_[pos] = entries_[child];
    pos = child;
  }
  entries_[pos] = moving;
  sift_up(pos);
}

// Sorts best first; the sort is stable, so candidates of equal rank keep their incoming order.
void sort_hits_by_score(std::vector<TopCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TopCandidate& a, const TopCandidate& b) { return compare_ranks(a, b) > 0; });
}

}  // namespace tarnwick
