// RequiredOptionalScorer: the documents of a required scorer (the Must
// part), whose score also counts an optional scorer (the Should part) where
// that one matches. The optional scorer is never advanced document by
// document: it is sought lazily, forward only, when a score is asked for, so
// callers that only list or count documents never touch it. A document's
// score is computed once (cached until the next move).
//
// Members are ScorerBox by default; the combiner C fixes the score: the sum
// with SumScoreCombiner, always 1.0 with NoScoreCombiner (which never moves
// the optional scorer). One thread.
#pragma once

#include <utility>

#include "quorlin/query/score_combiner.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

template <class C, class Required = ScorerBox, class Optional = ScorerBox>
class RequiredOptionalScorer final : public Scorer {
 public:
  // Moves nothing; stands where `required` stands.
  RequiredOptionalScorer(Required required, Optional optional, C prototype = C{})
      : required_(std::move(required)), optional_(std::move(optional)), prototype_(prototype) {}

  DocId advance() final {
    score_cached_ = false;
    return required_.advance();
  }
  DocId seek(DocId target) final {
    score_cached_ = false;
    return required_.seek(target);
  }
  DocId doc() const final { return required_.doc(); }
  uint32_t size_hint() const final { return required_.size_hint(); }
  bool is_corrupted() const final { return required_.is_corrupted() || optional_.is_corrupted(); }

  Score score() final {
    if (score_cached_) return score_cache_;
    C combiner = prototype_;
    if constexpr (C::kNeedsScores) {
      const DocId d = required_.doc();
      combiner.update(required_);
      if (optional_.doc() <= d && optional_.seek(d) == d) combiner.update(optional_);
    }
    const Score result = combiner.score();
    score_cache_ = result;
    score_cached_ = true;
    return result;
  }

 private:
  // A flag and an always-set score rather than std::optional: g++ 12 warns
  // that an optional's float may be read unset once the scorer is inlined.
  Score score_cache_ = 0.0f;
  bool score_cached_ = false;
  Required required_;
  Optional optional_;
  C prototype_;
};

}  // namespace quorlin
