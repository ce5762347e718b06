/*
 * Builds the Explanation tree for one BM25 term score. The root's value is weight() times tf /
 * (norm + tf); under it sit the (K1+1) constant, the idf node, and a node listing freq, k1, b, the
 * field length decoded from the fieldnorm id and the average length.
 */
#include "quorlin/query/bm25_explanation.h"

#include "quorlin/fieldnorm/fieldnorm_id.h"

namespace quorlin {

Explanation bm25_idf_explanation(const Bm25Weight& weight) {
  const auto& source = weight.idf_source();
  // A weight with no idf source explains its idf as one bare leaf holding only the value.
  if (!source) return Explanation("<no score>", weight.idf_value());
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", weight.idf_value());
  idf.add_const("n, number of docs containing this term", static_cast<float>(source->doc_freq));
  idf.add_const("N, total number of docs", static_cast<float>(source->total_num_docs));
  return idf;
}

Explanation bm25_explain(const Bm25Weight& weight, uint8_t fieldnorm_id, uint32_t term_freq) {
  const float tf = static_cast<float>(term_freq);
  const float norm = weight.norm_cache()[fieldnorm_id];
  // norm is read from the weight's cache for this fieldnorm id; tf 2 and norm 1.0 give 2 / 3.
  const float tf_factor = tf / (norm + tf);
  Explanation root("TermQuery, product of...", weight.weight() * tf_factor);
  root.add_const("(K1+1)", kBm25K1PlusOne);
  root.add_detail(bm25_idf_explanation(weight));
  Explanation tf_node("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf_factor);
  tf_node.add_const("freq, occurrences of term within document", tf);
  tf_node.add_const("k1, term saturation parameter", kBm25K1);
  tf_node.add_const("b, length normalization parameter", kBm25B);
  tf_node.add_const("dl, length of field", static_cast<float>(fieldnorm_id_to_length(fieldnorm_id)));
  tf_node.add_const("avgdl, average length of field", weight.average_fieldnorm());
  root.add_detail(std::move(tf_node));
  return root;
}

}  // namespace quorlin
