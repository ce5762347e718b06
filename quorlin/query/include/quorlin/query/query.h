// Query: what to match and how to score, independent of any index. The
// search service builds trees of term, fuzzy and boolean queries; the
// engine turns one into a Weight per search (Query::weight).
//
// Queries are uniquely owned (clone_query makes a deep copy), immutable once
// built and safe to share between threads for reading.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/query/explanation.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/query/weight.h"

namespace quorlin {

class Searcher;
class Term;
struct DocAddress;

enum class QueryTypeId : uint8_t { Term, Fuzzy, Boolean };

class Query {
 public:
  virtual ~Query() = default;

  // A deep copy.
  virtual std::unique_ptr<Query> clone_query() const = 0;
  virtual QueryTypeId type_id() const = 0;
  // This query as its concrete type T, or null when it is another type.
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }

  // The debug form: plain on one line, or pretty with every record field,
  // list and tuple element on its own line (see debug_record below).
  virtual std::string debug_string(bool pretty = false) const = 0;

  // The weight for one search. Errors: those of the query type (a field that
  // is not indexed, statistics that cannot be read, a bad fuzzy distance).
  [[nodiscard]] virtual Result<std::unique_ptr<Weight>> weight(const ScoringMode& mode) const = 0;

  // The explanation of the score of the document at `address`, with scoring
  // enabled. Precondition: the segment ordinal is one of the searcher's
  // (panics otherwise). Errors: those of weight and Weight::explain.
  [[nodiscard]] Result<Explanation> explain(const Searcher& searcher, DocAddress address) const;

  // The number of alive matching documents over all segments, with scoring
  // disabled. Errors: the first of weight and Weight::count.
  [[nodiscard]] Result<uint64_t> count(const Searcher& searcher) const;

  // Calls `visitor` with each term the query looks up and whether it needs
  // positions. Default: none.
  virtual void query_terms(const std::function<void(const Term&, bool needs_positions)>& visitor) const;

 protected:
  Query() = default;
  Query(const Query&) = default;
  Query(Query&&) = default;
  Query& operator=(const Query&) = default;
  Query& operator=(Query&&) = default;
};

// The debug shapes shared by the query types. Elements and field values are
// given already in the same form (plain or pretty); pretty nesting indents
// every line of a nested value by 4 more spaces.
//   record: "Name { a: x, b: y }"   pretty: "Name {\n    a: x,\n    b: y,\n}"
//   list:   "[x, y]"                pretty: "[\n    x,\n    y,\n]"  (empty: "[]")
//   tuple:  "(x, y)"                pretty: "(\n    x,\n    y,\n)"
std::string debug_record(std::string_view name, std::span<const std::pair<std::string_view, std::string>> fields,
                         bool pretty);
std::string debug_list(std::span<const std::string> elements, bool pretty);
std::string debug_tuple(std::span<const std::string> elements, bool pretty);

}  // namespace quorlin
