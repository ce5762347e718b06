// Score combiners: small values that add up the scores of the members that
// stand on one document. Unions keep one per window position and the
// required-optional scorer one per document; both copy a prototype value.
//
// A combiner offers update(scorer), clear() and score(); kNeedsScores says
// whether update asks the scorer for its score at all, so combinators that
// do not need scores never compute them. Plain values, one thread.
#pragma once

#include "quorlin/query/scorer.h"

namespace quorlin {

// Every document scores 1.0; members' scores are never asked for.
struct NoScoreCombiner {
  static constexpr bool kNeedsScores = false;

  template <class S>
  void update(S&) {}
  void clear() {}
  Score score() const { return 1.0f; }
};

// The f32 sum of the members' scores, in update order, from 0.0.
struct SumScoreCombiner {
  static constexpr bool kNeedsScores = true;

  template <class S>
  void update(S& scorer) {
    sum += scorer.score();
  }
  void clear() { sum = 0.0f; }
  Score score() const { return sum; }

  Score sum = 0.0f;
};

}  // namespace quorlin
