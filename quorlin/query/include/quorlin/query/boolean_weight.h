// BooleanWeight: the clause weights of a boolean query, combined per segment
// by the grouping rules of boolean_scorer.h: Should clauses through a union
// (left uncombined as a term-union list for block-max WAND when all are term
// scorers reading frequencies), Must clauses through an intersection, Must
// with Should as required-optional when scoring, MustNot excluded.
//
// Immutable after construction; shared read-only by the per-segment calls.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quorlin/query/boolean_scorer.h"
#include "quorlin/query/occur.h"
#include "quorlin/query/term_scorer.h"
#include "quorlin/query/weight.h"

namespace quorlin {

class BooleanWeight final : public Weight {
 public:
  using WeightClause = std::pair<Occur, std::unique_ptr<Weight>>;

  // Precondition: no weight is null.
  BooleanWeight(std::vector<WeightClause> weights, bool scoring_enabled)
      : weights_(std::move(weights)), scoring_enabled_(scoring_enabled) {}

  // No clause, or a lone MustNot: EmptyScorer; a lone Should or Must: that
  // clause's scorer unchanged; else the combination (unscored unions with
  // scoring off). Errors: the first clause scorer's, in clause order.
  [[nodiscard]] Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  // With scoring off "BooleanQuery with no scoring" = 1.0; else "BooleanClause.
  // sum of ..." = the score, with the explanations of the matching non-MustNot
  // clauses. Errors: "Document #(doc) does not match"; building the scorer.
  [[nodiscard]] Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  [[nodiscard]] Result<uint32_t> count(const SegmentReader& reader) const override;
  // Scores summed whatever the scoring flag.
  [[nodiscard]] Result<void> for_each(const SegmentReader& reader,
                                      const std::function<void(DocId, Score)>& callback) const override;
  [[nodiscard]] Result<void> for_each_no_score(
      const SegmentReader& reader, const std::function<void(std::span<const DocId>)>& callback) const override;
  // A term-union list goes through block-max WAND.
  [[nodiscard]] Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                              const std::function<Score(DocId, Score)>& callback) const override;

  const std::vector<WeightClause>& weights() const { return weights_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  [[nodiscard]] Result<ScorersByOccur> scorers_by_occur(const SegmentReader& reader, Score boost) const;
  template <class C>
  [[nodiscard]] Result<BuiltScorer<TermScorer>> build_scorer(const SegmentReader& reader, Score boost,
                                                             C combiner) const;

  std::vector<WeightClause> weights_;
  bool scoring_enabled_;
};

}  // namespace quorlin
