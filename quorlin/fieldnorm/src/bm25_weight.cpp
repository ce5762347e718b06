/*
 * Builds the BM25 state of one term. idf computes the inverse document frequency, and with_idf
 * turns an idf into the weight and the 256-entry norm cache. for_term chains the two and records n
 * and N, and boost_by scales the weight of a copy.
 */
#include "quorlin/fieldnorm/bm25_weight.h"

#include <cmath>

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {

float Bm25Weight::idf(uint64_t doc_freq, uint64_t total_num_docs) {
  QUORLIN_ASSERT_MSG(total_num_docs >= doc_freq, fmt::format("{} >= {}", total_num_docs, doc_freq));
  // N - n is taken in unsigned integers before the float conversion, and the assert above keeps it
  // from wrapping. For n = 0 and N = 0 this gives ln(0.5 / 0.5 + 1) = ln 2.
  const float numerator = static_cast<float>(total_num_docs - doc_freq) + 0.5f;
  const float denominator = static_cast<float>(doc_freq) + 0.5f;
  return std::log(numerator / denominator + 1.0f);
}

Bm25Weight Bm25Weight::for_term(uint64_t doc_freq, uint64_t total_num_docs, float average_fieldnorm) {
  Bm25Weight weight = with_idf(idf(doc_freq, total_num_docs), average_fieldnorm);
  weight.idf_source_ = IdfSource{doc_freq, total_num_docs};
  return weight;
}

Bm25Weight Bm25Weight::with_idf(float idf_value, float average_fieldnorm) {
  Bm25Weight weight;
  weight.idf_ = idf_value;
  weight.weight_ = kBm25K1PlusOne * idf_value;
  weight.average_fieldnorm_ = average_fieldnorm;
  for (size_t id = 0; id < kNumFieldnormIds; ++id) {
    const float length = static_cast<float>(fieldnorm_length_table[id]);
    weight.norm_cache_[id] = ((length * kBm25B) / average_fieldnorm + kBm25OneMinusB) * kBm25K1;
  }
  return weight;
}

Bm25Weight Bm25Weight::boost_by(float boost) const {
  Bm25Weight boosted = *this;
  boosted.weight_ = weight_ * boost;
  return boosted;
}

}  // namespace quorlin
