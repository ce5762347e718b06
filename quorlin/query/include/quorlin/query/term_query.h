// TermQuery: the documents whose field holds one term, ranked by BM25. The
// leaf of the application's queries; the index writer's delete-by-term
// builds its weight with scoring off.
//
// Immutable; see query.h.
#pragma once

#include <memory>
#include <string>

#include "quorlin/query/query.h"
#include "quorlin/query/term_weight.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/schema/term.h"

namespace quorlin {

class TermQuery final : public Query {
 public:
  // `record_option`: what the postings are read with when scoring is on.
  TermQuery(Term term, IndexRecordOption record_option) : term_(std::move(term)), record_option_(record_option) {}

  const Term& term() const { return term_; }
  IndexRecordOption record_option() const { return record_option_; }

  // The weight unboxed. Scoring on: BM25 from the searcher's statistics
  // (token count of the field, doc count, doc frequency, in that order).
  // Scoring off: constant 1.0 scores, postings read as Basic.
  // Errors: SchemaError "Field \"name\" is not indexed."; the statistics'.
  [[nodiscard]] Result<TermWeight> specialized_weight(const ScoringMode& mode) const;

  std::unique_ptr<Query> clone_query() const override;
  QueryTypeId type_id() const override { return QueryTypeId::Term; }
  // "TermQuery(" + the term's debug form + ")", in both forms.
  std::string debug_string(bool pretty = false) const override;
  [[nodiscard]] Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // The term, without positions.
  void query_terms(const std::function<void(const Term&, bool needs_positions)>& visitor) const override;

 private:
  Term term_;
  IndexRecordOption record_option_;
};

}  // namespace quorlin
