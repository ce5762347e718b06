/*
 * Holds a boolean query as (Occur, subquery) clauses and turns it into a BooleanWeight by asking
 * each subquery for its weight under the same scoring mode, in clause order. intersection and
 * union_of wrap a plain list of queries as all Must or all Should clauses. Cloning and debug
 * output walk the clauses the same way.
 */
#include "quorlin/query/boolean_query.h"

#include "quorlin/common/panic.h"
#include "quorlin/query/boolean_weight.h"

namespace quorlin {

namespace {

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should: return "Should";
    case Occur::Must: return "Must";
    case Occur::MustNot: return "MustNot";
  }
  // An Occur outside the three named values prints as Should.
  return "Should";
}

std::vector<BooleanQuery::Clause> clauses_of(Occur occur, std::vector<std::unique_ptr<Query>> queries) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.reserve(queries.size());
  for (auto& query : queries) clauses.emplace_back(occur, std::move(query));
  return clauses;
}

}  // namespace

BooleanQuery::BooleanQuery(std::vector<Clause> subqueries) : subqueries_(std::move(subqueries)) {
  // Every clause must hold a subquery, since later code dereferences them unchecked.
  for (const Clause& clause : subqueries_) QUORLIN_ASSERT(clause.second != nullptr);
}

BooleanQuery BooleanQuery::intersection(std::vector<std::unique_ptr<Query>> queries) {
  return BooleanQuery(clauses_of(Occur::Must, std::move(queries)));
}

BooleanQuery BooleanQuery::union_of(std::vector<std::unique_ptr<Query>> queries) {
  return BooleanQuery(clauses_of(Occur::Should, std::move(queries)));
}

std::unique_ptr<Query> BooleanQuery::clone_query() const {
  std::vector<Clause> clauses;
  clauses.reserve(subqueries_.size());
  // Each subquery is rebuilt through its own clone_query rather than shared.
  for (const auto& [occur, query] : subqueries_) clauses.emplace_back(occur, query->clone_query());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string BooleanQuery::debug_string(bool pretty) const {
  std::vector<std::string> clauses;
  clauses.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) {
    // Each clause prints as a tuple of its occur name and the subquery's debug form.
    const std::string parts[] = {std::string(occur_name(occur)), query->debug_string(pretty)};
    clauses.push_back(debug_tuple(parts, pretty));
  }
  const std::pair<std::string_view, std::string> fields[] = {{"subqueries", debug_list(clauses, pretty)}};
  return debug_record("BooleanQuery", fields, pretty);
}

Result<std::unique_ptr<Weight>> BooleanQuery::weight(const ScoringMode& mode) const {
  std::vector<BooleanWeight::WeightClause> weights;
  weights.reserve(subqueries_.size());
  // The first subquery whose weight fails ends the call with its error.
  for (const auto& [occur, query] : subqueries_) weights.emplace_back(occur, QUORLIN_TRY(query->weight(mode)));
  return std::make_unique<BooleanWeight>(std::move(weights), mode.is_scoring_enabled());
}

void BooleanQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const {
  // MustNot clauses visit their terms too, and the occur is not passed on.
  for (const auto& clause : subqueries_) clause.second->query_terms(visitor);
}

}  // namespace quorlin
