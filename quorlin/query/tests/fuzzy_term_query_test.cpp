/*
 * Checks FuzzyTermQuery's automaton weight. Refused distances and term types give InvalidArgument
 * with exact texts, while type codes naming no type raise a Panic. Str and JSON terms yield an
 * automaton over the expected keys, with the JSON path as its prefix. The file also checks that
 * weight() ignores the scoring mode, along with the query's debug strings, clone and query_terms.
 */
#include "quorlin/query/fuzzy_term_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorlin/common/panic.h"
#include "quorlin/schema/schema.h"

namespace quorlin {
namespace {

// One field id shared by every term in these tests; no schema defines it.
const Field kBody(3);

// Builds a JSON term as path, then a leaf type code, then the raw leaf bytes.
Term json_term(std::string_view path, ValueType leaf, std::string_view leaf_bytes) {
  Term term = Term::from_field_json_path(kBody, path);
  term.append_type_code(leaf);
  term.append_bytes({reinterpret_cast<const uint8_t*>(leaf_bytes.data()), leaf_bytes.size()});
  return term;
}

// Appends raw bytes after the type code without text encoding, so invalid UTF-8 can be stored in a
// Str or Json term.
Term raw_term(ValueType type, std::string_view value_bytes) {
  Term term = Term::with_type_and_field(type, kBody);
  term.append_bytes({reinterpret_cast<const uint8_t*>(value_bytes.data()), value_bytes.size()});
  return term;
}

TEST(FuzzyTermQuery, RefusedQueriesGiveInvalidArgument) {
  struct Case {
    const char* name;
    Term term;
    uint8_t distance;
    std::string text;
  };
  // Distances of 3 and above are refused. The third case shows the distance check runs before any
  // check of the term's type.
  const Case cases[] = {
      {"distance 3", Term::from_field_text(kBody, "abc"), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {"distance 255", Term::from_field_text(kBody, "abc"), 255,
       "Levenshtein distance of 255 is not allowed. Choose a value less than 3"},
      // The distance is checked before the term.
      {"distance 3 on a number", Term::from_field_u64(kBody, 7), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {"u64 term", Term::from_field_u64(kBody, 7), 1, "The fuzzy term query requires a string term."},
      {"bytes term", Term::from_field_bytes(kBody, std::vector<uint8_t>{'a'}), 1,
       "The fuzzy term query requires a string term."},
      {"str term not utf-8", raw_term(ValueType::Str, "ab\xFF"), 1,
       "The fuzzy term query requires a string term."},
      {"json leaf u64", json_term("a", ValueType::U64, std::string(8, '\0')), 1,
       "The fuzzy term query requires a string path type for a json term. Found U64"},
      {"json leaf bool", json_term("a", ValueType::Bool, std::string(8, '\0')), 0,
       "The fuzzy term query requires a string path type for a json term. Found Bool"},
      {"json text not utf-8", json_term("a", ValueType::Str, "x\xC3"), 1,
       "Failed to convert json term value bytes to utf8 string."},
      {"json without path end, not utf-8", raw_term(ValueType::Json, "\xFE"), 1,
       "Failed to convert json term value bytes to utf8 string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments are term, distance, transposition_cost_one and prefix, in the order debug_string
    // prints them.
    const FuzzyTermQuery query(c.term, c.distance, true, false);
    const auto weight = query.automaton_weight();
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), EngineError::Kind::InvalidArgument);
    ASSERT_NE(weight.error().text(), nullptr);
    EXPECT_EQ(*weight.error().text(), c.text);
  }
  // The three-argument form also refuses distance 3. to_string wraps the text in the
  // InvalidArgument message.
  const auto refused = FuzzyTermQuery(Term::from_field_text(kBody, "abc"), 3, false).automaton_weight();
  EXPECT_EQ(refused.error().to_string(),
            "An invalid argument was passed: 'Levenshtein distance of 3 is not allowed. Choose a value less than 3'");
}

// A JSON term with no leaf code, one with an unknown leaf code, or a text term whose code byte is
// overwritten must each raise Panic with the same message rather than return an error.
TEST(FuzzyTermQuery, TypeCodesThatAreNoTypeAreBrokenInvariants) {
  const Term json_without_leaf = Term::from_field_json_path(kBody, "a");
  Term json_bad_leaf = Term::from_field_json_path(kBody, "a");
  json_bad_leaf.append_bytes(std::vector<uint8_t>{'Z', 'x'});
  Term bad_code = Term::from_field_text(kBody, "abc");
  std::vector<uint8_t> bytes(bad_code.serialized_term().begin(), bad_code.serialized_term().end());
  // Overwrites byte 4 of the serialized term, so the term carries a type code that names no type.
  bytes[4] = 'Z';
  for (const Term& term : {json_without_leaf, json_bad_leaf, Term::wrap(bytes)}) {
    try {
      (void)FuzzyTermQuery(term, 1, true).automaton_weight();
      ADD_FAILURE() << "no panic for " << testing::PrintToString(term.serialized_term());
    } catch (const Panic& panic) {
      EXPECT_STREQ(panic.what(), "The term has an invalid type code");
    }
  }
}

TEST(FuzzyTermQuery, WeightMatchesTheTextOfStrAndJsonTerms) {
  struct Case {
    const char* name;
    Term term;
    bool prefix;
    std::vector<std::string> accepted, refused;
    std::optional<std::vector<uint8_t>> json_path_prefix;
  };
  // The path "a", "b" joined by \x01 and ended by \0. The accepted keys add the leaf code 's'
  // before the text.
  const std::string path_a = std::string("a\x01" "b") + '\0';
  const Case cases[] = {
      {"str", Term::from_field_text(kBody, "abc"), false, {"abc", "abd", "ab", "acb"}, {"a", "abcde"}, {}},
      {"str prefix", Term::from_field_text(kBody, "abc"), true, {"abcde", "abxyz"}, {"a", "xbxd"}, {}},
      {"json path and leaf code are part of the text", json_term("a\x01" "b", ValueType::Str, "abc"), false,
       {path_a + "sabc", path_a + "sab"},
       {"abc", path_a + "sxbx"},
       std::vector<uint8_t>(path_a.begin(), path_a.end())},
      {"json without path end", raw_term(ValueType::Json, "abc"), false, {"abc", "abd"}, {"a"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Distance 1 with transpositions costing one, so "acb" is one edit from "abc" and accepted.
    const auto weight = FuzzyTermQuery(c.term, 1, true, c.prefix).automaton_weight();
    ASSERT_TRUE(weight.has_value()) << weight.error();
    EXPECT_EQ((*weight)->field(), kBody);
    EXPECT_EQ((*weight)->json_path_prefix(), c.json_path_prefix);
    const LevenshteinDfa& dfa = (*weight)->automaton().dfa();
    // is_exact means the DFA ends in an accepting state for the whole key.
    for (const std::string& key : c.accepted) EXPECT_TRUE(dfa.eval(key).is_exact()) << key;
    for (const std::string& key : c.refused) EXPECT_FALSE(dfa.eval(key).is_exact()) << key;
  }
}

// Even with scoring disabled, weight() yields an AutomatonWeight. At distance 2, "xbx" is accepted
// by substituting both the first and the last letter of "abc".
TEST(FuzzyTermQuery, WeightIgnoresTheScoringMode) {
  SchemaBuilder builder;
  const Schema schema = std::move(builder).build();
  const FuzzyTermQuery query(Term::from_field_text(kBody, "abc"), 2, false);
  const auto weight = query.weight(ScoringMode::disabled(schema));
  ASSERT_TRUE(weight.has_value()) << weight.error();
  const auto* automaton_weight = dynamic_cast<const AutomatonWeight*>(weight->get());
  ASSERT_NE(automaton_weight, nullptr);
  EXPECT_TRUE(automaton_weight->automaton().dfa().eval("xbx").is_exact());
  // The distance check still applies through weight(), so distance 3 gives no weight.
  EXPECT_FALSE(FuzzyTermQuery(Term::from_field_text(kBody, "abc"), 3, false)
                   .weight(ScoringMode::disabled(schema))
                   .has_value());
}

TEST(FuzzyTermQuery, DebugFormsCloneAndTerms) {
  const Term term = Term::from_field_text(kBody, "abc");
  const std::string term_text = term.debug();
  const FuzzyTermQuery query(term, 1, true, false);
  EXPECT_EQ(query.debug_string(),
            "FuzzyTermQuery { term: " + term_text + ", distance: 1, transposition_cost_one: true, prefix: false }");
  EXPECT_EQ(query.debug_string(true), "FuzzyTermQuery {\n    term: " + term_text +
                                          ",\n    distance: 1,\n    transposition_cost_one: true,\n"
                                          "    prefix: false,\n}");

  // new_prefix sets prefix to true and takes transposition_cost_one as its last argument.
  const std::unique_ptr<FuzzyTermQuery> prefix = FuzzyTermQuery::new_prefix(term, 2, false);
  EXPECT_EQ(prefix->debug_string(),
            "FuzzyTermQuery { term: " + term_text + ", distance: 2, transposition_cost_one: false, prefix: true }");

  const std::unique_ptr<Query> clone = prefix->clone_query();
  EXPECT_EQ(clone->type_id(), QueryTypeId::Fuzzy);
  ASSERT_NE(clone->as<FuzzyTermQuery>(), nullptr);
  // The clone is a separate object with the same term and the same debug string.
  EXPECT_NE(clone->as<FuzzyTermQuery>(), prefix.get());
  EXPECT_EQ(clone->debug_string(), prefix->debug_string());
  EXPECT_EQ(clone->as<FuzzyTermQuery>()->term(), term);

  int reported = 0;
  // query_terms reports no terms for a fuzzy query.
  clone->query_terms([&](const Term&, bool) { ++reported; });
  EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace quorlin
