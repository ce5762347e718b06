// Weight: a query prepared for one search (statistics taken, terms looked
// up), turned into one scorer per segment.
//
// Built by Query::weight; owned by the caller and shared read-only by the
// per-segment calls, which may run on several threads: implementations keep
// no mutable state but memos behind a lock. Every scorer a call builds
// belongs to that call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "quorlin/common/error.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/query/explanation.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

class SegmentReader;

class Weight {
 public:
  virtual ~Weight() = default;

  // The matches of `reader`, each score multiplied by `boost` at the leaves,
  // standing on the first match. The reader must outlive the scorer.
  [[nodiscard]] virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentReader& reader, Score boost) const = 0;

  // Why `doc` scores what it does. Errors: InvalidArgument "Document #(doc)
  // does not match" when it does not match; those of building the scorer.
  [[nodiscard]] virtual Result<Explanation> explain(const SegmentReader& reader, DocId doc) const = 0;

  // The matching alive documents of `reader`. Default: the scorer at boost
  // 1.0, counted over the alive bitset when the segment has deletions.
  [[nodiscard]] virtual Result<uint32_t> count(const SegmentReader& reader) const;

  // Calls `callback` with every match and its score, in doc order.
  // Default: the scorer at boost 1.0, one doc at a time.
  [[nodiscard]] virtual Result<void> for_each(const SegmentReader& reader,
                                              const std::function<void(DocId, Score)>& callback) const;

  // Calls `callback` with the matches in increasing batches of at most 64;
  // at least once, and the last batch holds fewer than 64 (possibly none).
  [[nodiscard]] virtual Result<void> for_each_no_score(
      const SegmentReader& reader, const std::function<void(std::span<const DocId>)>& callback) const;

  // Calls `callback` with every match whose score is strictly greater than
  // the threshold in force, in doc order; the callback returns the new
  // threshold. Matches that cannot beat the threshold may be skipped
  // unscored. Default: every match is scored.
  [[nodiscard]] virtual Result<void> for_each_pruning(Score threshold, const SegmentReader& reader,
                                                      const std::function<Score(DocId, Score)>& callback) const;

 protected:
  Weight() = default;
  Weight(const Weight&) = default;
  Weight(Weight&&) = default;
  Weight& operator=(const Weight&) = default;
  Weight& operator=(Weight&&) = default;
};

// The loops the defaults run, over any scorer from its current doc on; for
// weights whose own scorers need them. Errors: as check_not_corrupted, once
// the walk is over.
[[nodiscard]] Result<void> for_each_scorer(Scorer& scorer, const std::function<void(DocId, Score)>& callback);
[[nodiscard]] Result<void> for_each_no_score_scorer(Scorer& scorer,
                                                    const std::function<void(std::span<const DocId>)>& callback);
[[nodiscard]] Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer,
                                                   const std::function<Score(DocId, Score)>& callback);

// DataCorrupted when a walk was cut short by damaged postings (`corrupted`,
// or the doc set's is_corrupted): its documents are then only part of the
// matches, and a short answer must not pass for a whole one.
[[nodiscard]] Result<void> check_not_corrupted(bool corrupted);
[[nodiscard]] inline Result<void> check_not_corrupted(const DocSet& docset) {
  return check_not_corrupted(docset.is_corrupted());
}

}  // namespace quorlin
