// ExcludeScorer: the documents of an underlying scorer (the positive part of
// a boolean query) that an excluded scorer (its MustNot part) lacks, with the
// underlying scorer's score. The excluded scorer only moves forward, to
// documents the underlying one reaches. Members are ScorerBox by default.
// One thread.
#pragma once

#include <utility>

#include "quorlin/query/scorer.h"

namespace quorlin {

template <class Underlying = ScorerBox, class Excluded = ScorerBox>
class ExcludeScorer final : public Scorer {
 public:
  // Stands on the first accepted document of `underlying` (TERMINATED when
  // none).
  ExcludeScorer(Underlying underlying, Excluded excluded)
      : underlying_(std::move(underlying)), excluded_(std::move(excluded)) {
    const DocId d = underlying_.doc();
    if (d != TERMINATED && !accepts(d)) advance();
  }

  DocId advance() final {
    for (;;) {
      const DocId d = underlying_.advance();
      if (d == TERMINATED || accepts(d)) return d;
    }
  }
  DocId seek(DocId target) final {
    const DocId d = underlying_.seek(target);
    if (d == TERMINATED || accepts(d)) return d;
    return advance();
  }
  DocId doc() const final { return underlying_.doc(); }
  uint32_t size_hint() const final { return underlying_.size_hint(); }
  bool is_corrupted() const final { return underlying_.is_corrupted() || excluded_.is_corrupted(); }
  Score score() final { return underlying_.score(); }

 private:
  bool accepts(DocId d) { return excluded_.doc() > d || excluded_.seek(d) != d; }

  Underlying underlying_;
  Excluded excluded_;
};

}  // namespace quorlin
