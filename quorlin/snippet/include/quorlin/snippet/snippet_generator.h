// SnippetGenerator: cuts the best passage of one field's text out of each
// hit of a search, with the query's words highlighted.
//
// The search service builds one per search, for the body field, and asks it
// for a Snippet per hit in rank order. It knows the texts of the query's
// terms on its field, each scored 1 / (1 + document frequency) so that rare
// words weigh more, the field's analyzer and the passage length limit.
//
// Creation paths:
//  - from a searcher and a query (the template `create`): the query's terms
//    on the field, their frequencies from the searcher;
//  - from the same pieces given separately: the index, a
//    DocumentFrequencySource and the list of the query's terms;
//  - from explicit (text, document frequency) pairs, for callers that find
//    the words to highlight themselves (keyword searches, whose fuzzy
//    clauses report no terms).
//
// A generator holds no reference to what it was built from: the analyzer is
// its own copy. It is read-only after set_max_num_chars (snippet_from_doc
// analyses with a copy of the analyzer) and belongs to the one thread that
// runs the search.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/index/index.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/term.h"
#include "quorlin/snippet/snippet.h"
#include "quorlin/tokenizer/text_analyzer.h"

namespace quorlin {

namespace detail {
class TermScoreLookup;
}  // namespace detail

// Term text -> term score, ordered by text; looked up by lower-cased token
// texts without building a string.
using SnippetTermScores = std::map<std::string, float, std::less<>>;

// The score of a term found in `doc_freq` documents: 1 / (doc_freq + 1) in
// f32, the frequency converted first, then 1 added, then the division.
float snippet_term_score(uint64_t doc_freq);

// What creation asks of a searcher: how many documents hold a term.
class DocumentFrequencySource {
 public:
  virtual ~DocumentFrequencySource() = default;
  // The number of documents that hold `term`, summed over all segments,
  // deleted documents included; 0 when no segment holds it.
  // Errors: those of opening a segment's inverted index.
  [[nodiscard]] virtual Result<uint64_t> document_frequency(const Term& term) const = 0;
};

// The visitor handed to a query's query_terms: keeps, once each and in byte
// order, the terms whose field is the collector's.
class FieldTermCollector {
 public:
  explicit FieldTermCollector(Field field) : field_(field) {}

  // `needs_positions` is what queries report with each term; unused here.
  void operator()(const Term& term, bool needs_positions = false);

  const std::set<Term>& terms() const { return terms_; }

 private:
  Field field_;
  std::set<Term> terms_;
};

// One word to highlight, for the explicit creation path. Borrowed for the call.
struct TermDocFrequency {
  std::string_view text;
  uint64_t doc_freq = 0;
};

// A searcher as the template `create` uses it: its index and the document
// frequency of a term.
template <class S>
concept SnippetSearcher = requires(const S& searcher, const Term& term) {
  { searcher.index() } -> std::convertible_to<const Index&>;
  { searcher.document_frequency(term) } -> std::convertible_to<Result<uint64_t>>;
};

class SnippetGenerator {
 public:
  static constexpr size_t kDefaultMaxNumChars = 150;

  // A generator over exactly these scored texts (kept as given: a text with
  // capitals never matches, as tokens are lower-cased before the lookup).
  SnippetGenerator(SnippetTermScores terms_text, TextAnalyzer tokenizer, Field field,
                   size_t max_num_chars = kDefaultMaxNumChars);

  // The generator of `query` on `field` over `searcher`'s segments: the
  // query's terms are visited with query.query_terms(visitor), the visitor
  // taking (const Term&, bool); then as the overload below.
  template <SnippetSearcher S, class Q>
  [[nodiscard]] static Result<SnippetGenerator> create(const S& searcher, const Q& query, Field field) {
    FieldTermCollector collector = collect_field_terms(field);
    query.query_terms([&collector](const Term& term, bool needs_positions) { collector(term, needs_positions); });
    struct Frequencies final : DocumentFrequencySource {
      explicit Frequencies(const S& s) : searcher(s) {}
      Result<uint64_t> document_frequency(const Term& term) const override {
        return searcher.document_frequency(term);
      }
      const S& searcher;
    };
    return create_from_collected(searcher.index(), Frequencies(searcher), collector, field);
  }

  // The generator from the query's terms (`query_terms`: any fields, any
  // order, repeats allowed):
  //  1. the distinct terms of `field`, in byte order;
  //  2. each text term whose value is valid UTF-8 is asked for its document
  //     frequency and kept with its score when the frequency is above 0;
  //     terms of other types and invalid texts are left out;
  //  3. the field's analyzer from index.tokenizer_for_field.
  // A term whose type code is invalid panics with "The term has an invalid
  // type code".
  // Errors: the first document-frequency error in term order, then the
  // errors of Index::tokenizer_for_field (a field that is not text or JSON
  // fails even when no term is on it).
  [[nodiscard]] static Result<SnippetGenerator> create(const Index& index,
                                                       const DocumentFrequencySource& frequencies,
                                                       std::span<const Term> query_terms, Field field);

  // The generator from explicit words: each pair whose frequency is above 0
  // is kept with its score; the frequencies of a text given more than once
  // are added (so a caller may list a word once per segment). Texts are kept
  // as given.
  // Errors: those of Index::tokenizer_for_field.
  [[nodiscard]] static Result<SnippetGenerator> create_from_doc_frequencies(const Index& index, Field field,
                                                                            std::span<const TermDocFrequency> terms);

  // The visitor that collects a query's terms on `field`.
  static FieldTermCollector collect_field_terms(Field field) { return FieldTermCollector(field); }

  // The fragment length limit, in bytes of text (the search service sets 240).
  void set_max_num_chars(size_t max_num_chars) { max_num_chars_ = max_num_chars; }
  size_t max_num_chars() const { return max_num_chars_; }
  const SnippetTermScores& terms_text() const { return terms_text_; }
  Field field() const { return field_; }

  // The best passage of the field's text in `doc`: the field's text values
  // in document order, each after one space, trimmed of white space; cut
  // into fragments of at most max_num_chars bytes at token boundaries (a
  // token longer than the limit makes a longer fragment); each fragment
  // scored by the sum of the scores of its tokens whose lower-cased text is
  // a term; the best one by score, then earliest start, then earliest end.
  // The empty snippet when no fragment scores above 0. Never fails.
  Snippet snippet_from_doc(const Document& doc) const;
  // The same over a text as it is (not trimmed).
  Snippet snippet(std::string_view text) const;

 private:
  [[nodiscard]] static Result<SnippetGenerator> create_from_collected(const Index& index,
                                                                      const DocumentFrequencySource& frequencies,
                                                                      const FieldTermCollector& collector,
                                                                      Field field);

  SnippetTermScores terms_text_;
  // `terms_text_` for probing with tokens; shared by copies, as both are
  // immutable.
  std::shared_ptr<const detail::TermScoreLookup> lookup_;
  TextAnalyzer tokenizer_;
  Field field_;
  size_t max_num_chars_;
};

}  // namespace quorlin
