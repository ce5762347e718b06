/*
 * Holds the default Query operations built on a Weight, plus helpers that render records, lists
 * and tuples as debug strings, on one line or indented. explain builds a scoring weight and asks
 * it about one document of one segment. count builds a weight with scoring disabled and sums its
 * per-segment counts. The debug helpers share append_pretty_item, so the inner lines of a pretty
 * nested value keep their indentation.
 */
#include "quorlin/query/query.h"

#include "quorlin/core/doc_address.h"
#include "quorlin/reader/searcher.h"

namespace quorlin {

Result<Explanation> Query::explain(const Searcher& searcher, DocAddress address) const {
  std::unique_ptr<Weight> weight = QUORLIN_TRY(this->weight(ScoringMode::enabled(searcher)));
  return weight->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

Result<uint64_t> Query::count(const Searcher& searcher) const {
  // Counting needs no scores, so scoring is disabled; the searcher is still handed to the mode.
  std::unique_ptr<Weight> weight = QUORLIN_TRY(this->weight(ScoringMode::disabled(searcher.schema(), &searcher)));
  uint64_t total = 0;
  // The first segment that fails ends the whole count with its error.
  for (const SegmentReader& reader : searcher.segment_readers()) total += QUORLIN_TRY(weight->count(reader));
  return total;
}

// By default a query reports no terms to the visitor.
void Query::query_terms(const std::function<void(const Term&, bool)>&) const {}

namespace {

// Appends one element of a pretty container: indented by 4, every line of a
// nested value too, then ",\n".
void append_pretty_item(std::string& out, std::string_view item) {
  out += "    ";
  for (char c : item) {
    out += c;
    // Re-indenting after each newline shifts a nested pretty value as a block, e.g. "A {\n    x:
    // 1,\n}" gets 4 more spaces before "x" and before "}".
    if (c == '\n') out += "    ";
  }
  out += ",\n";
}

std::string debug_sequence(char open, char close, std::span<const std::string> elements, bool pretty) {
  std::string out(1, open);
  // An empty sequence prints as bare brackets, e.g. "[]", even in pretty form.
  if (pretty && !elements.empty()) {
    out += '\n';
    for (const std::string& element : elements) append_pretty_item(out, element);
  } else {
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i != 0) out += ", ";
      out += elements[i];
    }
  }
  out += close;
  return out;
}

}  // namespace

std::string debug_record(std::string_view name, std::span<const std::pair<std::string_view, std::string>> fields,
                         bool pretty) {
  std::string out(name);
  // A record without fields renders as its bare name in both forms.
  if (fields.empty()) return out;
  if (pretty) {
    out += " {\n";
    for (const auto& [field, value] : fields) {
      std::string item(field);
      item += ": ";
      item += value;
      append_pretty_item(out, item);
    }
    out += '}';
    return out;
  }
  // One-line form, e.g. name "P" with fields x=1 and y=2 gives "P { x: 1, y: 2 }".
  out += " { ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ", ";
    out += fields[i].first;
    out += ": ";
    out += fields[i].second;
  }
  out += " }";
  return out;
}

std::string debug_list(std::span<const std::string> elements, bool pretty) {
  return debug_sequence('[', ']', elements, pretty);
}

std::string debug_tuple(std::span<const std::string> elements, bool pretty) {
  return debug_sequence('(', ')', elements, pretty);
}

}  // namespace quorlin
