/*
 * Turns a term query into a TermWeight. It checks that the field is indexed and, when scoring,
 * derives BM25 idf and the average fieldnorm from the searcher's statistics. weight boxes that
 * TermWeight, and query_terms reports the single term.
 */
#include "quorlin/query/term_query.h"

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/schema/schema.h"

namespace quorlin {

Result<TermWeight> TermQuery::specialized_weight(const ScoringMode& mode) const {
  const Field field = term_.field();
  const FieldEntry& entry = mode.schema().get_field_entry(field);
  if (!entry.is_indexed()) {
    return std::unexpected(EngineError::schema_error("Field " + debug_quoted(entry.name) + " is not indexed."));
  }
  if (!mode.is_scoring_enabled()) {
    // Without scoring, postings are read with Basic options and a fixed weight, whatever
    // record_option_ holds.
    return TermWeight(term_, IndexRecordOption::Basic, Bm25Weight::with_idf(1.0f, 1.0f), false);
  }
  // The searcher is the source of statistics here; enabled() always sets it from its argument.
  const Bm25Statistics& statistics = *mode.searcher();
  const uint64_t total_num_tokens = QUORLIN_TRY(statistics.total_num_tokens(field));
  const uint64_t total_num_docs = QUORLIN_TRY(statistics.total_doc_count());
  const uint64_t doc_freq = QUORLIN_TRY(statistics.document_frequency(term_));
  // A "max_doc" below the documents a term's postings hold can only come
  // from damaged metadata; idf would have no meaning.
  if (doc_freq > total_num_docs) {
    return std::unexpected(EngineError(DataCorruption::comment_only(
        fmt::format("term found in {} documents of an index of {}", doc_freq, total_num_docs))));
  }
  // Average tokens per document, e.g. 1000 tokens over 200 docs gives 5.0.
  const float average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);
  return TermWeight(term_, record_option_, Bm25Weight::for_term(doc_freq, total_num_docs, average_fieldnorm), true);
}

// The copy keeps the term and record option; a weight is rebuilt from them on demand.
std::unique_ptr<Query> TermQuery::clone_query() const { return std::make_unique<TermQuery>(term_, record_option_); }

std::string TermQuery::debug_string(bool) const { return "TermQuery(" + term_.debug() + ")"; }

Result<std::unique_ptr<Weight>> TermQuery::weight(const ScoringMode& mode) const {
  TermWeight weight = QUORLIN_TRY(specialized_weight(mode));
  return std::make_unique<TermWeight>(std::move(weight));
}

void TermQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const { visitor(term_, false); }

}  // namespace quorlin
