// Intersection: the documents every member contains, scored by the sum of
// the members' scores. The boolean weight builds it for Must clauses through
// build_intersection, which also picks the two rarest members to lead.
//
// The two leaders leap-frog by seeks; the other members are only asked to
// seek to documents both leaders hold. Intersection<T> holds its leaders as
// T by value (ScorerBox for boxed members, a final scorer type to call them
// directly), the others boxed. Unboxed leaders walk a 1%/10% pair about 30%
// faster (combinators_bench, BM_Intersection/2/1 against /2/0).
//
// Invariant between operations: every member stands on the current
// document, or all are exhausted. One thread per intersection.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

// The first document at or after their current ones that every doc set
// contains (TERMINATED when none), with every doc set standing on it.
// Precondition: `docsets` is not empty (panics otherwise).
DocId align_to_common_doc(std::span<DocSet* const> docsets);

template <class T>
class Intersection final : public Scorer {
 public:
  // Precondition: all members stand on the same document (build_intersection
  // aligns them); `others` are in increasing size hint.
  Intersection(T left, T right, std::vector<ScorerBox> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {}

  DocId advance() final { return leapfrog(left_.advance()); }

  DocId seek(DocId target) final {
    DocId candidate = std::max(left_.seek(target), right_.doc());
    for (ScorerBox& other : others_) candidate = std::max(candidate, other.doc());
    for (;;) {
      if (seek_member(left_, candidate) || seek_member(right_, candidate)) continue;
      bool moved = false;
      for (ScorerBox& other : others_) {
        if (seek_member(other, candidate)) {
          moved = true;
          break;
        }
      }
      if (!moved) return candidate;
    }
  }

  DocId doc() const final { return left_.doc(); }
  uint32_t size_hint() const final { return left_.size_hint(); }
  bool is_corrupted() const final {
    bool corrupted = left_.is_corrupted() || right_.is_corrupted();
    for (const ScorerBox& other : others_) corrupted = corrupted || other.is_corrupted();
    return corrupted;
  }

  Score score() final {
    const Score leaders = left_.score() + right_.score();
    Score rest = -0.0f;
    for (ScorerBox& other : others_) rest += other.score();
    return leaders + rest;
  }

 private:
  // Seeks `member` to `candidate`; when it lands beyond, the candidate
  // becomes its document and true is returned.
  template <class M>
  static bool seek_member(M& member, DocId& candidate) {
    const DocId landed = member.seek(candidate);
    if (landed == candidate) return false;
    candidate = landed;
    return true;
  }

  DocId leapfrog(DocId candidate) {
    for (;;) {
      DocId r;
      do {
        r = right_.seek(candidate);
        candidate = left_.seek(r);
      } while (candidate != r);
      bool restart = false;
      for (ScorerBox& other : others_) {
        const DocId s = other.seek(candidate);
        if (s > candidate) {
          candidate = left_.seek(s);
          restart = true;
          break;
        }
      }
      if (!restart) return candidate;
    }
  }

  T left_;
  T right_;
  std::vector<ScorerBox> others_;
};

// The conjunction of `scorers`: the EmptyScorer for none or when they share
// no document, the scorer itself for one, else an Intersection standing on
// the first common document with the two smallest size hints leading (a
// stable order: equal hints keep their input order). When both leaders are
// of the final type `Leader`, they are taken out of their boxes and called
// directly. Precondition: no scorer is null.
template <class Leader = void>
std::unique_ptr<Scorer> build_intersection(std::vector<std::unique_ptr<Scorer>> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers.front());
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const auto& a, const auto& b) { return a->size_hint() < b->size_hint(); });
  std::vector<DocSet*> members;
  members.reserve(scorers.size());
  for (auto& scorer : scorers) members.push_back(scorer.get());
  if (align_to_common_doc(members) == TERMINATED) {
    // A member cut short by damage may be why nothing is common.
    const bool corrupted = std::any_of(scorers.begin(), scorers.end(), [](const auto& s) { return s->is_corrupted(); });
    return std::make_unique<EmptyScorer>(corrupted);
  }

  std::vector<ScorerBox> others;
  others.reserve(scorers.size() - 2);
  for (size_t i = 2; i < scorers.size(); ++i) others.emplace_back(std::move(scorers[i]));
  if constexpr (!std::is_void_v<Leader>) {
    static_assert(std::is_final_v<Leader> && std::is_base_of_v<Scorer, Leader>);
    auto* left = dynamic_cast<Leader*>(scorers[0].get());
    auto* right = dynamic_cast<Leader*>(scorers[1].get());
    if (left != nullptr && right != nullptr) {
      return std::make_unique<Intersection<Leader>>(std::move(*left), std::move(*right), std::move(others));
    }
  }
  return std::make_unique<Intersection<ScorerBox>>(ScorerBox(std::move(scorers[0])), ScorerBox(std::move(scorers[1])),
                                                   std::move(others));
}

}  // namespace quorlin
