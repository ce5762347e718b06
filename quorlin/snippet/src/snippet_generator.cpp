#include "quorlin/snippet/snippet_generator.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "fragment_candidate.h"
#include "quorlin/schema/value_type.h"

namespace quorlin {

SnippetGenerator::SnippetGenerator(SnippetTermScores terms_text, TextAnalyzer tokenizer, Field field,
                                   size_t max_num_chars)
    : terms_text_(std::move(terms_text)),
      lookup_(std::make_shared<const detail::TermScoreLookup>(terms_text_)),
      tokenizer_(std::move(tokenizer)),
      field_(field),
      max_num_chars_(max_num_chars) {}

float snippet_term_score(uint64_t doc_freq) {
  const float freq = static_cast<float>(doc_freq);
  const float denominator = freq + 1.0f;
  return 1.0f / denominator;
}

void FieldTermCollector::operator()(const Term& term, bool /*needs_positions*/) {
  if (term.field() == field_) terms_.insert(term);
}

Result<SnippetGenerator> SnippetGenerator::create(const Index& index, const DocumentFrequencySource& frequencies,
                                                  std::span<const Term> query_terms, Field field) {
  FieldTermCollector collector = collect_field_terms(field);
  for (const Term& term : query_terms) collector(term);
  return create_from_collected(index, frequencies, collector, field);
}

Result<SnippetGenerator> SnippetGenerator::create_from_collected(const Index& index,
                                                                 const DocumentFrequencySource& frequencies,
                                                                 const FieldTermCollector& collector, Field field) {
  SnippetTermScores terms_text;
  for (const Term& term : collector.terms()) {
    // typ() panics on a code outside the table; every other type is skipped.
    if (term.typ() != ValueType::Str) continue;
    const std::optional<std::string_view> text = term.value().as_str();
    if (!text) continue;
    const uint64_t doc_freq = QUORLIN_TRY(frequencies.document_frequency(term));
    if (doc_freq == 0) continue;
    terms_text.emplace(std::string(*text), snippet_term_score(doc_freq));
  }
  TextAnalyzer tokenizer = QUORLIN_TRY(index.tokenizer_for_field(field));
  return SnippetGenerator(std::move(terms_text), std::move(tokenizer), field);
}

Result<SnippetGenerator> SnippetGenerator::create_from_doc_frequencies(const Index& index, Field field,
                                                                       std::span<const TermDocFrequency> terms) {
  // Callers that list each text once, in key order (keyword searches, with
  // thousands of fuzzy terms), insert at the end of both trees in constant
  // time.
  std::map<std::string_view, uint64_t> doc_freqs;
  for (const TermDocFrequency& term : terms) {
    auto at = doc_freqs.end();
    if (doc_freqs.empty() || std::prev(at)->first < term.text) {
      at = doc_freqs.emplace_hint(at, term.text, 0);
    } else {
      at = doc_freqs.try_emplace(term.text, 0).first;
    }
    uint64_t& sum = at->second;
    sum = term.doc_freq > UINT64_MAX - sum ? UINT64_MAX : sum + term.doc_freq;
  }
  SnippetTermScores terms_text;
  for (const auto& [text, doc_freq] : doc_freqs) {
    if (doc_freq > 0) terms_text.emplace_hint(terms_text.end(), std::string(text), snippet_term_score(doc_freq));
  }
  TextAnalyzer tokenizer = QUORLIN_TRY(index.tokenizer_for_field(field));
  return SnippetGenerator(std::move(terms_text), std::move(tokenizer), field);
}

Snippet SnippetGenerator::snippet_from_doc(const Document& doc) const {
  // Without terms no fragment can score: skip joining and analysing a text
  // that may be a megabyte (keyword searches report no terms).
  if (terms_text_.empty()) return Snippet();
  std::string joined;
  return snippet(detail::field_text_view(doc, field_, joined));
}

Snippet SnippetGenerator::snippet(std::string_view text) const {
  if (terms_text_.empty()) return Snippet();
  // A copy, so that this stays read-only and a stream never shares state.
  TextAnalyzer analyzer = tokenizer_.clone();
  return detail::best_fragment(analyzer, text, *lookup_, max_num_chars_);
}

}  // namespace quorlin
