// BooleanQuery: clause queries combined by Occur. Should clauses add
// matches and score, Must clauses restrict the matches, MustNot clauses
// remove them. Clause order decides the order of errors and explanation
// details, never the matches.
//
// Owns its clauses; immutable; see query.h.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quorlin/query/occur.h"
#include "quorlin/query/query.h"

namespace quorlin {

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;

  // Precondition: no clause query is null.
  explicit BooleanQuery(std::vector<Clause> subqueries);
  // All Must; all Should.
  static BooleanQuery intersection(std::vector<std::unique_ptr<Query>> queries);
  static BooleanQuery union_of(std::vector<std::unique_ptr<Query>> queries);

  const std::vector<Clause>& clauses() const { return subqueries_; }

  std::unique_ptr<Query> clone_query() const override;
  QueryTypeId type_id() const override { return QueryTypeId::Boolean; }
  // "BooleanQuery { subqueries: [(Must, TermQuery(...)), ...] }".
  std::string debug_string(bool pretty = false) const override;
  // One weight per clause, in order, with the same mode; the first error.
  [[nodiscard]] Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const override;
  // Every clause's terms in clause order, MustNot clauses included.
  void query_terms(const std::function<void(const Term&, bool needs_positions)>& visitor) const override;

 private:
  std::vector<Clause> subqueries_;
};

}  // namespace quorlin
