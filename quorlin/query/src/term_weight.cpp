/*
 * Builds TermScorers for one segment and runs the Weight operations on them. term_scorer opens the
 * field's inverted index, its fieldnorms when scoring is enabled, and the term's postings, and
 * checks the postings' doc ids against max_doc before handing them over. The other methods box
 * that scorer or walk it. count without deletions instead reads doc_freq from the term dictionary.
 * Damage found during a walk becomes an error through check_not_corrupted once the walk ends.
 */
#include "quorlin/query/term_weight.h"

#include <fmt/format.h>

#include "quorlin/core/segment_reader.h"
#include "quorlin/query/block_wand.h"
#include "postings_damage.h"

namespace quorlin {

Result<TermScorer> TermWeight::term_scorer(const SegmentReader& reader, Score boost) const {
  const Field field = term_.field();
  std::shared_ptr<const InvertedIndexReader> inverted_index = QUORLIN_TRY(reader.inverted_index(field));
  std::optional<FileSlice> fieldnorm_slice;
  // Fieldnorms are opened only when scoring; otherwise a constant reader of norm 1 stands in and
  // block maxima stay unusable.
  if (scoring_enabled_) fieldnorm_slice = reader.fieldnorms_readers().open_read(field);
  std::optional<FieldNormReader> fieldnorm_reader;
  // The block maxima were ranked with these very fieldnorms and the
  // segment's own average; with constant norms they bound nothing.
  BlockMaxRanking ranking = BlockMaxRanking::unusable();
  if (fieldnorm_slice) {
    fieldnorm_reader = QUORLIN_TRY(FieldNormReader::open_for_segment(*fieldnorm_slice, reader.max_doc()));
    // The segment's own average tokens per doc, e.g. 600 tokens over 120 docs gives 5.0, is what
    // the scorer compares with the query's average to bound block maxima.
    ranking = BlockMaxRanking::with_average(static_cast<float>(inverted_index->total_num_tokens()) /
                                            static_cast<float>(fieldnorm_reader->num_docs()));
  } else {
    fieldnorm_reader = FieldNormReader::constant(reader.max_doc(), 1);
  }
  // Boost is applied per scorer, so one TermWeight serves any boost.
  Bm25Weight bm25 = bm25_.boost_by(boost);
  std::optional<TermInfo> term_info = QUORLIN_TRY(inverted_index->get_term_info(term_));
  // A term absent from this segment yields an empty scorer, not an error.
  if (!term_info) return TermScorer::empty(std::move(bm25));
  SegmentPostings postings = QUORLIN_TRY(inverted_index->open_postings_for_term(*term_info, record_option_));
  // The fieldnorm reader and alive bitset are indexed by these doc ids: the
  // cheap part of the check (skip entries, first and tail blocks) is done
  // here, so that most damage fails the scorer itself; a packed block found
  // damaged later ends the walk and shows in is_corrupted.
  if (!postings.block_postings().check_docs_below(reader.max_doc())) {
    return std::unexpected(EngineError(corrupt_postings(field, "hold a damaged block or a doc id past max_doc")));
  }
  return TermScorer(std::move(postings), std::move(*fieldnorm_reader), std::move(bm25), ranking);
}

Result<std::unique_ptr<Scorer>> TermWeight::scorer(const SegmentReader& reader, Score boost) const {
  TermScorer scorer = QUORLIN_TRY(term_scorer(reader, boost));
  return std::make_unique<TermScorer>(std::move(scorer));
}

Result<Explanation> TermWeight::explain(const SegmentReader& reader, DocId doc) const {
  TermScorer scorer = QUORLIN_TRY(term_scorer(reader, 1.0f));
  // A target below the scorer's first doc is refused before seeking; a seek that lands elsewhere
  // means the doc does not hold the term.
  if (scorer.doc() > doc || scorer.seek(doc) != doc) {
    return std::unexpected(EngineError::invalid_argument(fmt::format("Document #({}) does not match", doc)));
  }
  Explanation explanation = scorer.explain();
  explanation.add_context("Term=" + term_.debug());
  return explanation;
}

Result<uint32_t> TermWeight::count(const SegmentReader& reader) const {
  // With deletions the postings must be walked against the alive bitset, and the corruption check
  // comes after that walk.
  if (const auto& alive = reader.alive_bitset()) {
    TermScorer scorer = QUORLIN_TRY(term_scorer(reader, 1.0f));
    const uint32_t count = scorer.count(alive->bytes());
    QUORLIN_TRY(check_not_corrupted(scorer));
    return count;
  }
  std::shared_ptr<const InvertedIndexReader> inverted_index = QUORLIN_TRY(reader.inverted_index(term_.field()));
  std::optional<TermInfo> term_info = QUORLIN_TRY(inverted_index->get_term_info(term_));
  // Without deletions the dictionary's doc_freq is the count and no postings are read; a term
  // missing from the segment counts 0.
  return term_info ? term_info->doc_freq : 0;
}

Result<void> TermWeight::for_each(const SegmentReader& reader,
                                  const std::function<void(DocId, Score)>& callback) const {
  TermScorer scorer = QUORLIN_TRY(term_scorer(reader, 1.0f));
  return for_each_scorer(scorer, callback);
}

Result<void> TermWeight::for_each_no_score(const SegmentReader& reader,
                                           const std::function<void(std::span<const DocId>)>& callback) const {
  TermScorer scorer = QUORLIN_TRY(term_scorer(reader, 1.0f));
  return for_each_no_score_scorer(scorer, callback);
}

Result<void> TermWeight::for_each_pruning(Score threshold, const SegmentReader& reader,
                                          const std::function<Score(DocId, Score)>& callback) const {
  TermScorer scorer = QUORLIN_TRY(term_scorer(reader, 1.0f));
  // Single-term pruning goes through block_wand_single_scorer, and its result is turned into an
  // error if the walk met damage.
  return check_not_corrupted(block_wand_single_scorer(std::move(scorer), threshold, callback));
}

}  // namespace quorlin
