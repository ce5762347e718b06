/*
 * Turns a boolean query's clauses into one scorer per segment. Each clause's weight yields a
 * scorer at the same boost, the scorers are grouped by occur, and combine_scorers_by_occur merges
 * the groups into either plain term scorers or one boxed scorer, either summing scores or keeping
 * none. count, explain and the for_each loops all start from these scorers at boost 1.0.
 */
#include "quorlin/query/boolean_weight.h"

#include <fmt/format.h>

#include "quorlin/core/segment_reader.h"
#include "quorlin/query/block_wand.h"

namespace quorlin {

namespace {

EngineError does_not_match(DocId doc) {
  // Doc 7, for example, gives "Document #(7) does not match".
  return EngineError::invalid_argument(fmt::format("Document #({}) does not match", doc));
}

}  // namespace

Result<ScorersByOccur> BooleanWeight::scorers_by_occur(const SegmentReader& reader, Score boost) const {
  ScorersByOccur groups;
  // The first clause whose scorer fails ends the call with its error.
  for (const auto& [occur, weight] : weights_) groups.add(occur, QUORLIN_TRY(weight->scorer(reader, boost)));
  return groups;
}

template <class C>
Result<BuiltScorer<TermScorer>> BooleanWeight::build_scorer(const SegmentReader& reader, Score boost,
                                                            C combiner) const {
  ScorersByOccur groups = QUORLIN_TRY(scorers_by_occur(reader, boost));
  return combine_scorers_by_occur<TermScorer>(std::move(groups), scoring_enabled_, combiner);
}

Result<std::unique_ptr<Scorer>> BooleanWeight::scorer(const SegmentReader& reader, Score boost) const {
  // No clauses match nothing. A lone MustNot clause has nothing to exclude from, so it also
  // matches nothing. A lone clause of any other kind is returned unwrapped.
  if (weights_.empty()) return std::make_unique<EmptyScorer>();
  if (weights_.size() == 1) {
    const auto& [occur, weight] = weights_.front();
    if (occur == Occur::MustNot) return std::make_unique<EmptyScorer>();
    return weight->scorer(reader, boost);
  }
  // The combiner follows the scoring flag; NoScoreCombiner asks for no scores and keeps no state
  // per document.
  if (scoring_enabled_) {
    BuiltScorer<TermScorer> built = QUORLIN_TRY(build_scorer(reader, boost, SumScoreCombiner{}));
    return box_built_scorer<TermScorer>(std::move(built), SumScoreCombiner{});
  }
  BuiltScorer<TermScorer> built = QUORLIN_TRY(build_scorer(reader, boost, NoScoreCombiner{}));
  return box_built_scorer<TermScorer>(std::move(built), NoScoreCombiner{});
}

Result<Explanation> BooleanWeight::explain(const SegmentReader& reader, DocId doc) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  // A doc that is not a match seeks to some other value and is rejected.
  if (scorer->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation explanation("BooleanClause. sum of ...", scorer->score());
  for (const auto& [occur, weight] : weights_) {
    // MustNot clauses only exclude documents, so they add nothing to the sum.
    if (occur == Occur::MustNot) continue;
    // A clause that does not match the doc adds nothing.
    if (Result<Explanation> detail = weight->explain(reader, doc)) explanation.add_detail(std::move(*detail));
  }
  return explanation;
}

Result<uint32_t> BooleanWeight::count(const SegmentReader& reader) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  const auto& alive = reader.alive_bitset();
  // With deletions, the alive bitset filters the count; without them, every match counts.
  const uint32_t count = alive ? scorer->count(alive->bytes()) : scorer->count_including_deleted();
  // Checked after counting, so a walk cut short by damaged postings fails instead of returning a
  // short count.
  QUORLIN_TRY(check_not_corrupted(*scorer));
  return count;
}

Result<void> BooleanWeight::for_each(const SegmentReader& reader,
                                     const std::function<void(DocId, Score)>& callback) const {
  // Always sums scores, whatever the scoring flag, and bypasses the empty and one-clause shortcuts
  // of scorer.
  BuiltScorer<TermScorer> built = QUORLIN_TRY(build_scorer(reader, 1.0f, SumScoreCombiner{}));
  std::unique_ptr<Scorer> scorer = box_built_scorer<TermScorer>(std::move(built), SumScoreCombiner{});
  return for_each_scorer(*scorer, callback);
}

Result<void> BooleanWeight::for_each_no_score(const SegmentReader& reader,
                                              const std::function<void(std::span<const DocId>)>& callback) const {
  BuiltScorer<TermScorer> built = QUORLIN_TRY(build_scorer(reader, 1.0f, NoScoreCombiner{}));
  std::unique_ptr<Scorer> scorer = box_built_scorer<TermScorer>(std::move(built), NoScoreCombiner{});
  return for_each_no_score_scorer(*scorer, callback);
}

Result<void> BooleanWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                             const std::function<Score(DocId, Score)>& callback) const {
  BuiltScorer<TermScorer> built = QUORLIN_TRY(build_scorer(reader, 1.0f, SumScoreCombiner{}));
  // Plain term scorers go to block_wand, and its result feeds the corruption check. Any other
  // shape runs the generic pruning loop.
  if (auto* terms = std::get_if<std::vector<TermScorer>>(&built)) {
    return check_not_corrupted(block_wand(std::move(*terms), threshold, callback));
  }
  return for_each_pruning_scorer(threshold, *std::get<std::unique_ptr<Scorer>>(built), callback);
}

}  // namespace quorlin
