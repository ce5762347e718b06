/*
 * Matches the dictionary terms within a Levenshtein distance of at most 2 of one term's text,
 * either whole or as a prefix. The weight ignores the scoring mode. It checks the distance, takes
 * the text from the term, builds a DFA over that text once, and hands it to an AutomatonWeight.
 * When the term has a Json path, the weight is bounded to that path, and its ConstScorer gives
 * each match the boost.
 */
#include "quorlin/query/fuzzy_term_query.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"
#include "quorlin/levenshtein/parametric_dfa.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {
namespace {

// A distance of 3 or more is refused, and the message says "less than 3".
constexpr uint8_t kMaxDistance = 2;
constexpr const char* kInvalidTypeCode = "The term has an invalid type code";

// Returns a view into the bytes, valid only while the term that owns them lives.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text the automaton runs over: a Str value, or a Json term's whole value
// (path, end byte, leaf code and text), since the Json field's dictionary
// keys hold all of it.
Result<std::string_view> text_to_match(const Term& term) {
  // The term's header must be complete before typ and value_bytes are read.
  QUORLIN_ASSERT_MSG(term.serialized_term().size() >= kTermHeaderLen, kInvalidTypeCode);
  const std::span<const uint8_t> value = term.value_bytes();
  switch (term.typ()) {
    case ValueType::Str:
      // A Str value that is not valid UTF-8 falls through to the generic "requires a string term"
      // error.
      if (!is_valid_utf8(value)) break;
      return as_text(value);
    case ValueType::Json: {
      const auto path_end = std::find(value.begin(), value.end(), kJsonPathEnd);
      // When there is a path end, the byte after it is the leaf type code, and only a Str leaf is
      // allowed; a numeric leaf, for example, is refused with its type named.
      if (path_end != value.end()) {
        const auto leaf_code = path_end + 1;
        QUORLIN_ASSERT_MSG(leaf_code != value.end(), kInvalidTypeCode);
        const std::optional<ValueType> leaf = value_type_from_code(*leaf_code);
        QUORLIN_ASSERT_MSG(leaf.has_value(), kInvalidTypeCode);
        if (*leaf != ValueType::Str) {
          return std::unexpected(EngineError::invalid_argument(
              fmt::format("The fuzzy term query requires a string path type for a json term. Found {}",
                          value_type_name(*leaf))));
        }
      }
      // Checked over the whole value, path bytes included, because all of it is matched. A Json
      // value with no path end gets only this check.
      if (!is_valid_utf8(value)) {
        return std::unexpected(
            EngineError::invalid_argument("Failed to convert json term value bytes to utf8 string."));
      }
      return as_text(value);
    }
    default:
      break;
  }
  return std::unexpected(EngineError::invalid_argument("The fuzzy term query requires a string term."));
}

// The encoded path and its end byte, for a Json term that has a path end.
std::optional<std::vector<uint8_t>> json_path_prefix_of(const Term& term) {
  if (term.typ() != ValueType::Json) return std::nullopt;
  const std::span<const uint8_t> value = term.value_bytes();
  const auto path_end = std::find(value.begin(), value.end(), kJsonPathEnd);
  if (path_end == value.end()) return std::nullopt;
  // The end byte is kept, and AutomatonWeight scans only the keys that start with these bytes.
  return std::vector<uint8_t>(value.begin(), path_end + 1);
}

}  // namespace

// The distance is not checked here; automaton_weight refuses a bad one when the weight is built.
FuzzyTermQuery::FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix)
    : term_(std::move(term)),
      distance_(distance),
      transposition_cost_one_(transposition_cost_one),
      prefix_(prefix) {}

std::unique_ptr<FuzzyTermQuery> FuzzyTermQuery::new_prefix(Term term, uint8_t distance,
                                                           bool transposition_cost_one) {
  return std::make_unique<FuzzyTermQuery>(std::move(term), distance, transposition_cost_one, true);
}

std::unique_ptr<Query> FuzzyTermQuery::clone_query() const {
  return std::make_unique<FuzzyTermQuery>(term_, distance_, transposition_cost_one_, prefix_);
}

std::string FuzzyTermQuery::debug_string(bool pretty) const {
  const std::pair<std::string_view, std::string> fields[] = {
      {"term", term_.debug()},
      {"distance", fmt::format("{}", distance_)},
      {"transposition_cost_one", std::string(debug_bool(transposition_cost_one_))},
      {"prefix", std::string(debug_bool(prefix_))},
  };
  return debug_record("FuzzyTermQuery", fields, pretty);
}

Result<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const ScoringMode&) const {
  std::unique_ptr<Weight> weight = QUORLIN_TRY(automaton_weight());
  return weight;
}

Result<std::unique_ptr<AutomatonWeight>> FuzzyTermQuery::automaton_weight() const {
  // The distance is checked before the term, so its error comes first.
  if (distance_ > kMaxDistance) {
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "Levenshtein distance of {} is not allowed. Choose a value less than {}", distance_, kMaxDistance + 1)));
  }
  const LevenshteinDfaBuilder& builder = LevenshteinDfaBuilder::shared(distance_, transposition_cost_one_);
  const std::string_view text = QUORLIN_TRY(text_to_match(term_));
  // The DFA is built once and shared by pointer, so each segment's call reuses it. The text view
  // only needs to last until this line.
  auto dfa = std::make_shared<const LevenshteinDfa>(builder.build_query_dfa(text, prefix_));
  return std::make_unique<AutomatonWeight>(term_.field(), std::move(dfa), json_path_prefix_of(term_));
}

// Reports no terms to the visitor.
void FuzzyTermQuery::query_terms(const std::function<void(const Term&, bool)>&) const {}

}  // namespace quorlin
