// How the clause scorers of a boolean query combine into one scorer, given
// the scorers grouped by Occur: Should clauses through a union, Must clauses
// through an intersection, the Must part taking the Should part as optional
// score when scoring, MustNot clauses excluded through an unscored union.
// The boolean weight builds the groups per segment and calls these.
//
// `Term` is the final scorer type of a term clause (it must say whether it
// reads term frequencies). Should groups whose clauses are all such scorers
// reading frequencies stay uncombined as a term-union list, so that top-k
// collection can prune them block by block; everything else is boxed.
#pragma once

#include <algorithm>
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/query/exclude_scorer.h"
#include "quorlin/query/intersection.h"
#include "quorlin/query/occur.h"
#include "quorlin/query/required_optional_scorer.h"
#include "quorlin/query/score_combiner.h"
#include "quorlin/query/scorer.h"
#include "quorlin/query/union.h"

namespace quorlin {

template <class T>
concept TermClauseScorer = std::is_final_v<T> && std::derived_from<T, Scorer> && std::move_constructible<T> &&
                           requires(const T& scorer) {
                             { scorer.reads_term_freqs() } -> std::same_as<bool>;
                           };

// The clause scorers of one segment by occurrence, each group in clause
// order; an empty group stands for an occurrence without clauses.
struct ScorersByOccur {
  std::vector<std::unique_ptr<Scorer>> should;
  std::vector<std::unique_ptr<Scorer>> must;
  std::vector<std::unique_ptr<Scorer>> must_not;

  // Appends `scorer` to the group of `occur`.
  void add(Occur occur, std::unique_ptr<Scorer> scorer) {
    switch (occur) {
      case Occur::Should: should.push_back(std::move(scorer)); return;
      case Occur::Must: must.push_back(std::move(scorer)); return;
      case Occur::MustNot: must_not.push_back(std::move(scorer)); return;
    }
  }
};

// A combined scorer: either a term-union list not yet combined, or one boxed
// scorer.
template <TermClauseScorer Term>
using BuiltScorer = std::variant<std::vector<Term>, std::unique_ptr<Scorer>>;

// The union of one non-empty group (panics on an empty one): a group of one
// is that scorer itself; a group of term scorers all reading frequencies is
// a term-union list; otherwise a Union with `combiner`, over the term
// scorers by value when all are term scorers.
template <TermClauseScorer Term, class C>
BuiltScorer<Term> union_of_scorers(std::vector<std::unique_ptr<Scorer>> scorers, C combiner) {
  QUORLIN_ASSERT_MSG(!scorers.empty(), "assertion failed: !scorers.is_empty()");
  if (scorers.size() == 1) return std::move(scorers.front());
  const bool all_terms = std::all_of(scorers.begin(), scorers.end(),
                                     [](const auto& scorer) { return dynamic_cast<Term*>(scorer.get()) != nullptr; });
  if (all_terms) {
    std::vector<Term> terms;
    terms.reserve(scorers.size());
    bool all_read_freqs = true;
    for (auto& scorer : scorers) {
      terms.push_back(std::move(static_cast<Term&>(*scorer)));
      all_read_freqs = all_read_freqs && terms.back().reads_term_freqs();
    }
    if (all_read_freqs) return terms;
    return std::make_unique<Union<Term, C>>(std::move(terms), combiner);
  }
  std::vector<ScorerBox> boxes;
  boxes.reserve(scorers.size());
  for (auto& scorer : scorers) boxes.emplace_back(std::move(scorer));
  return std::make_unique<Union<ScorerBox, C>>(std::move(boxes), combiner);
}

// A boxed scorer unchanged; a term-union list as a Union with `combiner`.
template <TermClauseScorer Term, class C>
std::unique_ptr<Scorer> box_built_scorer(BuiltScorer<Term> built, C combiner) {
  if (auto* boxed = std::get_if<std::unique_ptr<Scorer>>(&built)) return std::move(*boxed);
  return std::make_unique<Union<Term, C>>(std::get<std::vector<Term>>(std::move(built)), combiner);
}

// Combines the groups of two or more clauses. `scoring_enabled` is the
// weight's flag (with it clear, a Must part drops its Should part);
// `combiner` scores unions and the required-optional scorer. The MustNot
// group is always combined without scores. No positive group: EmptyScorer.
template <TermClauseScorer Term, class C>
BuiltScorer<Term> combine_scorers_by_occur(ScorersByOccur groups, bool scoring_enabled, C combiner) {
  std::optional<BuiltScorer<Term>> should;
  if (!groups.should.empty()) should = union_of_scorers<Term>(std::move(groups.should), combiner);
  std::unique_ptr<Scorer> exclude;
  if (!groups.must_not.empty()) {
    exclude = box_built_scorer<Term>(union_of_scorers<Term>(std::move(groups.must_not), NoScoreCombiner{}),
                                     NoScoreCombiner{});
  }
  std::unique_ptr<Scorer> must;
  if (!groups.must.empty()) must = build_intersection<Term>(std::move(groups.must));

  std::optional<BuiltScorer<Term>> positive;
  if (must && should) {
    if (scoring_enabled) {
      positive = std::make_unique<RequiredOptionalScorer<C>>(
          ScorerBox(std::move(must)), ScorerBox(box_built_scorer<Term>(std::move(*should), combiner)), combiner);
    } else {
      positive = std::move(must);
    }
  } else if (must) {
    positive = std::move(must);
  } else if (should) {
    positive = std::move(*should);
  } else {
    return std::make_unique<EmptyScorer>();
  }
  if (!exclude) return std::move(*positive);
  return std::make_unique<ExcludeScorer<>>(ScorerBox(box_built_scorer<Term>(std::move(*positive), combiner)),
                                           ScorerBox(std::move(exclude)));
}

}  // namespace quorlin
