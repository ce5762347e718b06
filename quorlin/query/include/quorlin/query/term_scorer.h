// TermScorer: the matches of one term in one segment, scored by BM25, with
// the block-max interface that score pruning (block-max WAND and the
// single-term loop) walks.
//
// Owns its postings, fieldnorm reader and BM25 weight (boost applied); built
// by TermWeight::term_scorer, standing on the first doc; moved into unions,
// intersections and block_wand by value. One thread.
//
// Bounds: block_max_score and max_score never fall below the score of a doc
// they cover. A stored block maximum is a (fieldnorm id, frequency) pair that
// the segment's writer chose with its own average field length; when the
// search's average differs the pair's score is widened to stay a bound, and
// a block written without norms (pair 0, 0) has an unknown bound, for which
// the largest possible score, the weight itself, stands.
#pragma once

#include <cstdint>
#include <optional>

#include "quorlin/fieldnorm/bm25_weight.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/query/explanation.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

// How the segment's writer ranked the stored block maxima, against the
// scorer's own fieldnorms and average.
class BlockMaxRanking {
 public:
  // With the scorer's fieldnorms and its weight's average.
  static BlockMaxRanking same_as_weight() { return BlockMaxRanking(Kind::SameAsWeight, 0.0f); }
  // With the scorer's fieldnorms and `writer_average` (the field's token
  // count over its fieldnorm count in that segment).
  static BlockMaxRanking with_average(float writer_average) {
    return BlockMaxRanking(Kind::WriterAverage, writer_average);
  }
  // With other fieldnorms than the scorer's: the pairs bound nothing.
  static BlockMaxRanking unusable() { return BlockMaxRanking(Kind::Unusable, 0.0f); }

  enum class Kind : uint8_t { SameAsWeight, WriterAverage, Unusable };
  Kind kind() const { return kind_; }
  float writer_average() const { return writer_average_; }

 private:
  BlockMaxRanking(Kind kind, float writer_average) : kind_(kind), writer_average_(writer_average) {}

  Kind kind_;
  float writer_average_;
};

class TermScorer final : public Scorer {
 public:
  // Precondition: the fieldnorm reader covers every doc of the postings.
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight similarity_weight,
             BlockMaxRanking ranking = BlockMaxRanking::same_as_weight());
  TermScorer(TermScorer&&) noexcept = default;
  TermScorer& operator=(TermScorer&&) noexcept = default;

  // A scorer without docs (TERMINATED, size hint 0).
  static TermScorer empty(Bm25Weight similarity_weight);

  DocId advance() final { return postings_.advance(); }
  DocId seek(DocId target) final { return postings_.seek(target); }
  DocId doc() const final { return postings_.doc(); }
  uint32_t size_hint() const final { return postings_.size_hint(); }
  bool is_corrupted() const final { return postings_.is_corrupted(); }
  Score score() final { return bm25_.score(fieldnorm_id(), term_freq()); }

  uint32_t term_freq() const { return postings_.term_freq(); }
  uint8_t fieldnorm_id() const { return fieldnorm_reader_.id_at(postings_.doc()); }

  // A bound of the scores of the current block's docs, cached until the
  // block changes. For a tail block not yet decoded: max_score, uncached.
  Score block_max_score();
  // The last doc of the current block; TERMINATED in the tail block.
  DocId last_doc_in_block() const { return postings_.block_postings().skip_reader().last_doc_in_block(); }
  // Moves to the first block whose last doc is at or after `target`,
  // without decoding it. The current doc is meaningless until the next seek.
  void shallow_seek(DocId target) { postings_.block_postings().seek_block(target); }
  // A bound of the scores of every doc from the current block on, computed
  // once (from the skip entries and the decoded tail block).
  Score max_score() const;

  // Whether term frequencies are decoded (else every frequency is 1).
  bool reads_term_freqs() const;
  // The BM25 explanation of the current doc.
  Explanation explain() const;

  const Bm25Weight& bm25() const { return bm25_; }
  const SegmentPostings& postings() const { return postings_; }
  SegmentPostings& postings() { return postings_; }

 private:
  // The bound of a packed block from its stored pair.
  Score packed_block_bound(uint8_t fieldnorm_id, uint32_t term_freq) const;
  // The largest score of the decoded block's docs.
  Score decoded_block_max(const BlockSegmentPostings& block) const;
  // The bound when nothing is known about the docs: the weight.
  Score unknown_bound() const;

  SegmentPostings postings_;
  FieldNormReader fieldnorm_reader_;
  Bm25Weight bm25_;
  BlockMaxRanking ranking_;
  mutable std::optional<Score> max_score_;
};

}  // namespace quorlin
