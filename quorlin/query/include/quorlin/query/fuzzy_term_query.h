// FuzzyTermQuery: the documents holding, in the term's field, a term whose
// text lies within a Levenshtein distance (0, 1 or 2) of the query text;
// optionally a swap of two adjacent characters costs one edit, and with
// `prefix` a term also matches when it merely begins with such a text.
//
// The search service builds one per keyword token and field (distance 1,
// transposition cost one, prefix) and nests them in boolean queries. Every
// match scores the boost alone: no term statistics are read.
//
// Immutable after construction; any number of threads may build weights from
// one query at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quorlin/common/error.h"
#include "quorlin/query/automaton_weight.h"
#include "quorlin/query/query.h"
#include "quorlin/schema/term.h"

namespace quorlin {

class FuzzyTermQuery final : public Query {
 public:
  static constexpr QueryTypeId kTypeId = QueryTypeId::Fuzzy;

  // Any distance is taken here; `weight` refuses those above 2.
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false);
  // The query with `prefix` set.
  static std::unique_ptr<FuzzyTermQuery> new_prefix(Term term, uint8_t distance, bool transposition_cost_one);

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

  std::unique_ptr<Query> clone_query() const override;
  QueryTypeId type_id() const override { return kTypeId; }
  // FuzzyTermQuery { term: <term debug>, distance: 1, transposition_cost_one: true, prefix: false }
  // (pretty: one field per line, indented by four spaces).
  std::string debug_string(bool pretty = false) const override;

  // `automaton_weight` as a `Weight`; the scoring mode plays no part.
  [[nodiscard]] Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;

  // Builds the query's automaton (the process-wide builder of the distance
  // and transposition choice, specialised to the text) and its weight.
  // Errors (InvalidArgument):
  //   - distance above 2: "Levenshtein distance of <d> is not allowed. Choose a value less than 3";
  //   - a term that is neither Str nor Json, or a Str value that is not UTF-8:
  //     "The fuzzy term query requires a string term.";
  //   - a Json term whose leaf is not Str: "The fuzzy term query requires a
  //     string path type for a json term. Found <type name>";
  //   - a Json value that is not UTF-8: "Failed to convert json term value
  //     bytes to utf8 string.".
  // A term or Json leaf with no valid type code is a broken invariant
  // (panics "The term has an invalid type code").
  [[nodiscard]] Result<std::unique_ptr<AutomatonWeight>> automaton_weight() const;

  // Reports no term: the query matches many terms, none of them known here.
  void query_terms(const std::function<void(const Term&, bool needs_positions)>& visitor) const override;

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace quorlin
