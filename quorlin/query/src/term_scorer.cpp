#include "quorlin/query/term_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorlin/query/bm25_explanation.h"

namespace quorlin {

TermScorer::TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight similarity_weight,
                       BlockMaxRanking ranking)
    : postings_(std::move(postings)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      bm25_(std::move(similarity_weight)),
      ranking_(ranking) {}

TermScorer TermScorer::empty(Bm25Weight similarity_weight) {
  return TermScorer(SegmentPostings::empty(), FieldNormReader::constant(0, 1), std::move(similarity_weight));
}

bool TermScorer::reads_term_freqs() const {
  return postings_.block_postings().freq_reading_option() == FreqReadingOption::ReadFreq;
}

Explanation TermScorer::explain() const { return bm25_explain(bm25_, fieldnorm_id(), term_freq()); }

Score TermScorer::block_max_score() {
  BlockSegmentPostings& block = postings_.block_postings();
  std::optional<float>& cache = block.block_max_score_cache();
  if (cache) return *cache;
  const BlockInfo& info = block.skip_reader().block_info();
  if (info.is_packed) {
    cache = packed_block_bound(info.block_wand_fieldnorm_id, info.block_wand_term_freq);
  } else if (block.block_is_loaded()) {
    cache = decoded_block_max(block);
  } else {
    return max_score();
  }
  return *cache;
}

Score TermScorer::max_score() const {
  if (max_score_) return *max_score_;
  const BlockSegmentPostings& block = postings_.block_postings();
  Score best = -std::numeric_limits<Score>::infinity();
  SkipReader skip = block.skip_reader();
  for (; skip.block_info().is_packed; skip.advance()) {
    const BlockInfo& info = skip.block_info();
    best = std::max(best, packed_block_bound(info.block_wand_fieldnorm_id, info.block_wand_term_freq));
  }
  if (skip.block_info().tail_num_docs > 0) {
    if (!block.skip_reader().block_info().is_packed && block.block_is_loaded()) {
      best = std::max(best, decoded_block_max(block));
    } else {
      // The tail is stored without a bound: decode it once, in a copy.
      BlockSegmentPostings tail = block;
      tail.seek_block(TERMINATED);
      tail.load_block();
      best = std::max(best, decoded_block_max(tail));
    }
  }
  if (best == -std::numeric_limits<Score>::infinity()) best = 0.0f;
  max_score_ = best;
  return best;
}

Score TermScorer::unknown_bound() const {
  // tf / (norm + tf) never rounds above 1, so no score exceeds the weight.
  return std::max(bm25_.weight(), 0.0f);
}

Score TermScorer::packed_block_bound(uint8_t fieldnorm_id, uint32_t term_freq) const {
  // A real document has a frequency of at least 1: 0 marks a block written
  // without fieldnorms or frequencies, whose pair says nothing.
  if (term_freq == 0) return unknown_bound();
  const float weight = bm25_.weight();
  if (!(weight > 0.0f)) return unknown_bound();
  switch (ranking_.kind()) {
    case BlockMaxRanking::Kind::SameAsWeight:
      // The writer ranked the block's docs by the same f32 factors, and
      // scaling by the weight keeps their order: the pair scores the most.
      return bm25_.score(fieldnorm_id, term_freq);
    case BlockMaxRanking::Kind::Unusable:
      return unknown_bound();
    case BlockMaxRanking::Kind::WriterAverage:
      break;
  }
  const float writer_average = ranking_.writer_average();
  const float average = bm25_.average_fieldnorm();
  if (writer_average == average) return bm25_.score(fieldnorm_id, term_freq);
  if (!(writer_average > 0.0f) || !(average > 0.0f) || !std::isfinite(writer_average) || !std::isfinite(average)) {
    return unknown_bound();
  }
  // With norm(L) = k1 (1 - b) + k1 b L / avg, a doc (L, t) scores
  // 1 / (1 + norm(L) / t). The writer's pick (L*, t*) had the smallest
  // norm_w(L) / t in its block. norm_q(L) / norm_w(L) runs from 1 (L = 0) to
  // avg_w / avg_q (L large), so every doc has norm_q(L) / t >= norm_w(L*) / t*
  // x min(1, avg_w / avg_q), which bounds its score. Computed in double,
  // with a margin for the f32 rounding of scores and of the writer's ranking.
  const double length = fieldnorm_id_to_length(fieldnorm_id);
  const double writer_norm =
      (length * double{kBm25B} / double{writer_average} + double{kBm25OneMinusB}) * double{kBm25K1};
  const double shrink = std::min(1.0, double{writer_average} / double{average});
  const double tf = term_freq;
  const double factor = tf / (writer_norm * shrink + tf);
  return std::min(weight, static_cast<float>(double{weight} * factor * (1.0 + 1e-5)));
}

Score TermScorer::decoded_block_max(const BlockSegmentPostings& block) const {
  Score best = -std::numeric_limits<Score>::infinity();
  const BlockSegmentPostings::Block& docs = block.doc_block();
  const BlockSegmentPostings::Block& freqs = block.freq_block();
  for (size_t i = 0; i < block.block_len(); ++i) {
    const Score score = bm25_.score(fieldnorm_reader_.id_at(docs[i]), freqs[i]);
    if (score > best) best = score;  // NaN never wins
  }
  return best == -std::numeric_limits<Score>::infinity() ? 0.0f : best;
}

}  // namespace quorlin
