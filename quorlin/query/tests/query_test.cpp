/*
 * Checks the plain and pretty debug_string forms of TermQuery and BooleanQuery, and that
 * clone_query gives a deep copy that keeps its type id, downcasts through as<> and reports its
 * terms. Both tests use nested_query, a two-level boolean query whose MustNot clause wraps a
 * BooleanQuery with one Should clause.
 */
#include "quorlin/query/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/query/boolean_query.h"
#include "quorlin/query/term_query.h"

namespace quorlin {
namespace {

// Makes a TermQuery with WithFreqs for text on the numbered field; text terms print as type=Str.
std::unique_ptr<Query> term_query(uint32_t field, std::string_view text) {
  return std::make_unique<TermQuery>(Term::from_field_text(Field(field), text), IndexRecordOption::WithFreqs);
}

// (Must a) (MustNot (Should b)) on fields 0 and 1.
BooleanQuery nested_query() {
  std::vector<BooleanQuery::Clause> inner;
  inner.emplace_back(Occur::Should, term_query(1, "b"));
  std::vector<BooleanQuery::Clause> outer;
  outer.emplace_back(Occur::Must, term_query(0, "a"));
  outer.emplace_back(Occur::MustNot, std::make_unique<BooleanQuery>(std::move(inner)));
  return BooleanQuery(std::move(outer));
}

// A TermQuery prints the same in both forms. A pretty BooleanQuery indents four spaces per level
// and puts a comma after every element, and an empty subqueries list stays as [] on one line.
TEST(QueryDebug, PlainAndPrettyForms) {
  EXPECT_EQ(term_query(0, "a")->debug_string(), "TermQuery(Term(field=0, type=Str, \"a\"))");
  EXPECT_EQ(term_query(0, "a")->debug_string(true), "TermQuery(Term(field=0, type=Str, \"a\"))");
  EXPECT_EQ(BooleanQuery({}).debug_string(), "BooleanQuery { subqueries: [] }");
  EXPECT_EQ(BooleanQuery({}).debug_string(true), "BooleanQuery {\n    subqueries: [],\n}");

  const BooleanQuery query = nested_query();
  EXPECT_EQ(query.debug_string(),
            "BooleanQuery { subqueries: [(Must, TermQuery(Term(field=0, type=Str, \"a\"))), (MustNot, BooleanQuery { "
            "subqueries: [(Should, TermQuery(Term(field=1, type=Str, \"b\")))] })] }");
  EXPECT_EQ(query.debug_string(true),
            "BooleanQuery {\n"
            "    subqueries: [\n"
            "        (\n"
            "            Must,\n"
            "            TermQuery(Term(field=0, type=Str, \"a\")),\n"
            "        ),\n"
            "        (\n"
            "            MustNot,\n"
            "            BooleanQuery {\n"
            "                subqueries: [\n"
            "                    (\n"
            "                        Should,\n"
            "                        TermQuery(Term(field=1, type=Str, \"b\")),\n"
            "                    ),\n"
            "                ],\n"
            "            },\n"
            "        ),\n"
            "    ],\n"
            "}");
}

TEST(QueryObjects, DeepCloneTypeIdentityAndTerms) {
  const BooleanQuery query = nested_query();
  std::unique_ptr<Query> copy = query.clone_query();
  // Equal debug strings show the clone has the same nested structure.
  EXPECT_EQ(copy->debug_string(), query.debug_string());
  EXPECT_EQ(copy->type_id(), QueryTypeId::Boolean);
  const BooleanQuery* as_boolean = copy->as<BooleanQuery>();
  ASSERT_NE(as_boolean, nullptr);
  // as<> returns null when the type does not match.
  EXPECT_EQ(copy->as<TermQuery>(), nullptr);
  // No clause query is shared with the original.
  for (size_t i = 0; i < query.clauses().size(); ++i) {
    // Distinct clause pointers show the clone is deep and not merely a copy of the outer vector.
    EXPECT_NE(as_boolean->clauses()[i].second.get(), query.clauses()[i].second.get());
  }
  const TermQuery* term = as_boolean->clauses()[0].second->as<TermQuery>();
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term->type_id(), QueryTypeId::Term);
  EXPECT_EQ(term->record_option(), IndexRecordOption::WithFreqs);

  // Every clause's terms, MustNot included, in clause order, without positions.
  std::vector<std::string> seen;
  // Terms come from every clause in order, MustNot included; a "+pos" suffix would mark a term
  // that needs positions, and none does here.
  copy->query_terms([&](const Term& t, bool needs_positions) {
    seen.push_back(t.debug() + (needs_positions ? " +pos" : ""));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"Term(field=0, type=Str, \"a\")", "Term(field=1, type=Str, \"b\")"}));
}

}  // namespace
}  // namespace quorlin
