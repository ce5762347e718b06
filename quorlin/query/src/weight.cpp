/*
 * Holds the default Weight operations built on scorer(): counting, and callback walks that pass
 * scores, pass batches of doc ids, or prune by a threshold. Each builds its scorer at boost 1.
 * Each checks the scorer for corruption only after walking it, so callbacks may already have run
 * for docs before a damaged block is reported.
 */
#include "quorlin/query/weight.h"

#include <array>

#include "quorlin/core/segment_reader.h"

namespace quorlin {

Result<uint32_t> Weight::count(const SegmentReader& reader) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  const auto& alive = reader.alive_bitset();
  // The alive bitset's bytes filter out deleted docs when the segment has one; otherwise every
  // match counts.
  const uint32_t count = alive ? scorer->count(alive->bytes()) : scorer->count_including_deleted();
  QUORLIN_TRY(check_not_corrupted(*scorer));
  return count;
}

Result<void> Weight::for_each(const SegmentReader& reader, const std::function<void(DocId, Score)>& callback) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  return for_each_scorer(*scorer, callback);
}

Result<void> Weight::for_each_no_score(const SegmentReader& reader,
                                       const std::function<void(std::span<const DocId>)>& callback) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  return for_each_no_score_scorer(*scorer, callback);
}

Result<void> Weight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                      const std::function<Score(DocId, Score)>& callback) const {
  std::unique_ptr<Scorer> scorer = QUORLIN_TRY(this->scorer(reader, 1.0f));
  return for_each_pruning_scorer(threshold, *scorer, callback);
}

Result<void> check_not_corrupted(bool corrupted) {
  if (!corrupted) return {};
  // The error says only that a block is damaged, with no field or term.
  return std::unexpected(EngineError(DataCorruption::comment_only("postings hold a damaged block")));
}

Result<void> for_each_scorer(Scorer& scorer, const std::function<void(DocId, Score)>& callback) {
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) callback(doc, scorer.score());
  return check_not_corrupted(scorer);
}

Result<void> for_each_no_score_scorer(Scorer& scorer, const std::function<void(std::span<const DocId>)>& callback) {
  std::array<DocId, kDocSetBufferLen> buffer;
  size_t n;
  // Batches go out until one comes back short, so a full last batch is followed by an empty call:
  // with a 64-slot buffer, 70 matches give 64 and 6, and 64 matches give 64 then 0.
  do {
    n = scorer.fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), n));
  } while (n == kDocSetBufferLen);
  return check_not_corrupted(scorer);
}

Result<void> for_each_pruning_scorer(Score threshold, Scorer& scorer,
                                     const std::function<Score(DocId, Score)>& callback) {
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) {
    const Score score = scorer.score();
    // Only scores above the threshold reach the callback, whose return value replaces the
    // threshold for the following docs.
    if (score > threshold) threshold = callback(doc, score);
  }
  return check_not_corrupted(scorer);
}

}  // namespace quorlin
