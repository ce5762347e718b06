// The explanation trees of BM25: the idf of a term and the score of one
// (fieldnorm id, term frequency) pair. Values are computed exactly as
// Bm25Weight scores them.
#pragma once

#include <cstdint>

#include "quorlin/fieldnorm/bm25_weight.h"
#include "quorlin/query/explanation.h"

namespace quorlin {

// "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))" with the constants n
// and N for a weight built from statistics; "<no score>" with the idf value
// (1.0 with scoring off) for one built from an idf alone.
Explanation bm25_idf_explanation(const Bm25Weight& weight);

// "TermQuery, product of..." = weight x tf / (norm + tf), with the (K1+1),
// idf and tf-norm children.
Explanation bm25_explain(const Bm25Weight& weight, uint8_t fieldnorm_id, uint32_t term_freq);

}  // namespace quorlin
