// Bm25Weight: the BM25 state of one term, in 32-bit floats: the weight
// idf x (1 + k1), the per-fieldnorm-id length factor k1 x (1 - b + b x
// length / avgdl) for all 256 ids, and the average field length.
//
// Every operation is computed in f32 in exactly the order written below (the
// build forbids contracting a*b+c into fused operations), so scores are equal
// bit for bit wherever they are computed: the postings writer's block maxima,
// the term scorer and pruning bounds.
//
// Users: the postings writer (block maxima), the term weight and scorer.
// Plain value; copies are independent; thread-safe to share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "quorlin/fieldnorm/fieldnorm_id.h"

namespace quorlin {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
inline constexpr float kBm25OneMinusB = 0.25f;
inline constexpr float kBm25K1PlusOne = 2.2f;
// The largest table length, 2013265944, as an f32.
inline constexpr float kMaxFieldnormAsFloat = 2013265920.0f;

class Bm25Weight {
 public:
  // What the idf of a weight built by for_term was computed from, for explanations.
  struct IdfSource {
    uint64_t doc_freq = 0;        // n
    uint64_t total_num_docs = 0;  // N
  };

  // idf = ln(((N - n) + 0.5) / (n + 0.5) + 1), N - n in integers, the rest in f32.
  // Precondition: N >= n (panics with "N >= n", e.g. "3 >= 5").
  static float idf(uint64_t doc_freq, uint64_t total_num_docs);

  // The weight of a term with document frequency n among N documents.
  // Precondition: N >= n (as for idf).
  static Bm25Weight for_term(uint64_t doc_freq, uint64_t total_num_docs, float average_fieldnorm);
  // The weight for a given idf value: weight = 2.2 x idf; the norm cache is
  // ((length(id) x 0.75) / avgdl + 0.25) x 1.2 per id.
  static Bm25Weight with_idf(float idf_value, float average_fieldnorm);

  // A copy whose weight is multiplied by `boost`.
  Bm25Weight boost_by(float boost) const;

  // (tf / (norm_cache[id] + tf)) x weight.
  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return tf_factor(fieldnorm_id, tf) * weight_;
  }
  // tf / (norm_cache[id] + tf): the score without the weight, used to rank
  // documents of one term against each other.
  float tf_factor(uint8_t fieldnorm_id, float tf) const { return tf / (norm_cache_[fieldnorm_id] + tf); }
  // The score of id 255 and term frequency 2013265944: a bound of every score.
  float max_score() const { return score(255, 2013265944u); }

  float weight() const { return weight_; }
  float idf_value() const { return idf_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const std::array<float, kNumFieldnormIds>& norm_cache() const { return norm_cache_; }
  // Present for weights built by for_term.
  const std::optional<IdfSource>& idf_source() const { return idf_source_; }

 private:
  Bm25Weight() = default;

  float weight_ = 0.0f;
  float idf_ = 0.0f;
  float average_fieldnorm_ = 0.0f;
  std::array<float, kNumFieldnormIds> norm_cache_{};
  std::optional<IdfSource> idf_source_;
};

}  // namespace quorlin
