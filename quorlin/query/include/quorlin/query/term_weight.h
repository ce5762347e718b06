// TermWeight: a term query prepared for one search: the term, the record
// option its postings are read with, and its BM25 weight (from the whole
// searcher's statistics). Builds one TermScorer per segment.
//
// Immutable after construction; shared read-only by the per-segment calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/fieldnorm/bm25_weight.h"
#include "quorlin/query/term_scorer.h"
#include "quorlin/query/weight.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/schema/term.h"

namespace quorlin {

class TermWeight final : public Weight {
 public:
  TermWeight(Term term, IndexRecordOption record_option, Bm25Weight bm25, bool scoring_enabled)
      : term_(std::move(term)), record_option_(record_option), bm25_(std::move(bm25)), scoring_enabled_(scoring_enabled) {}

  // The term's scorer over `reader` (which must outlive it), scores
  // multiplied by `boost`; an empty scorer when the segment lacks the term.
  // Fieldnorms are read only with scoring on and when the segment has them
  // for the field (else every doc has length 1).
  // Errors: those of opening the field's inverted index, its fieldnorms
  // (DataCorrupted when they do not cover the segment) and the postings;
  // DataCorrupted for postings whose skip entries, first or tail block are
  // damaged or hold a doc id at or past the segment's max_doc.
  [[nodiscard]] Result<TermScorer> term_scorer(const SegmentReader& reader, Score boost) const;

  [[nodiscard]] Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const override;
  [[nodiscard]] Result<Explanation> explain(const SegmentReader& reader, DocId doc) const override;
  // Without deletions, the term's doc frequency from the dictionary alone.
  // The walks below, and count with deletions, give DataCorrupted when a
  // damaged block cut them short.
  [[nodiscard]] Result<uint32_t> count(const SegmentReader& reader) const override;
  [[nodiscard]] Result<void> for_each(const SegmentReader& reader,
                                      const std::function<void(DocId, Score)>& callback) const override;
  [[nodiscard]] Result<void> for_each_no_score(
      const SegmentReader& reader, const std::function<void(std::span<const DocId>)>& callback) const override;
  // Skips whole blocks whose bound is below the threshold without decoding.
  [[nodiscard]] Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                              const std::function<Score(DocId, Score)>& callback) const override;

  const Term& term() const { return term_; }
  IndexRecordOption record_option() const { return record_option_; }
  const Bm25Weight& bm25() const { return bm25_; }
  bool scoring_enabled() const { return scoring_enabled_; }

 private:
  Term term_;
  IndexRecordOption record_option_;
  Bm25Weight bm25_;
  bool scoring_enabled_;
};

}  // namespace quorlin
