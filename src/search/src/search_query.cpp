#include "tarnwick/search/search_query.h"

#include <algorithm>

#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/query/term_query.h"
#include "quorlin/schema/term.h"

namespace tarnwick {

namespace {

using quorlin::BooleanQuery;
using quorlin::Occur;
using quorlin::Query;
using quorlin::Term;

// One typing error, a swap of neighbours counting as one, and any word that
// starts within that distance: what a user typing a word expects to find.
constexpr uint8_t kKeywordDistance = 1;

std::unique_ptr<Query> term_query(quorlin::Field field, std::string_view text) {
  return std::make_unique<quorlin::TermQuery>(Term::from_field_text(field, text), quorlin::IndexRecordOption::Basic);
}

std::unique_ptr<Query> fuzzy_query(quorlin::Field field, std::string_view text) {
  return quorlin::FuzzyTermQuery::new_prefix(Term::from_field_text(field, text), kKeywordDistance, true);
}

std::unique_ptr<Query> either(std::unique_ptr<Query> body, std::unique_ptr<Query> file_name) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::Should, std::move(body));
  clauses.emplace_back(Occur::Should, std::move(file_name));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> tokenize_field_text(const quorlin::Index& index,
                                                                         quorlin::Field field, std::string_view text) {
  auto analyzer = index.tokenizer_for_field(field);
  if (!analyzer) return std::unexpected(analyzer.error().to_string());
  std::vector<std::string> tokens;
  std::unique_ptr<quorlin::TokenStream> stream = analyzer->token_stream(text);
  while (stream->advance()) {
    if (!stream->token().text.empty()) tokens.push_back(stream->token().text);
  }
  return tokens;
}

std::unique_ptr<BooleanQuery> folder_filter_query(quorlin::Field root, std::span<const std::string> folders) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.reserve(folders.size());
  for (const std::string& folder : folders) clauses.emplace_back(Occur::Should, term_query(root, folder));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::expected<std::unique_ptr<BooleanQuery>, std::string> build_keyword_query(const quorlin::Index& index,
                                                                              const IndexFields& fields,
                                                                              std::span<const std::string> keywords,
                                                                              std::span<const std::string> folders) {
  std::vector<std::string> tokens;
  bool wants_quote = false;
  for (const std::string& keyword : keywords) {
    wants_quote = wants_quote || keyword.find('"') != std::string::npos;
    auto keyword_tokens = tokenize_field_text(index, fields.body, keyword);
    if (!keyword_tokens) return std::unexpected(std::move(keyword_tokens.error()));
    std::move(keyword_tokens->begin(), keyword_tokens->end(), std::back_inserter(tokens));
  }

  std::vector<BooleanQuery::Clause> inner;
  for (const std::string& token : tokens)
    inner.emplace_back(Occur::Must, either(fuzzy_query(fields.body, token), fuzzy_query(fields.file_name, token)));
  if (wants_quote) {
    inner.emplace_back(Occur::Must, term_query(fields.has_quote, "1"));
  } else if (inner.empty()) {
    return std::unexpected(std::string(kEnterKeywordText));
  }

  std::vector<BooleanQuery::Clause> outer;
  outer.emplace_back(Occur::Must, std::make_unique<BooleanQuery>(std::move(inner)));
  outer.emplace_back(Occur::Must, folder_filter_query(fields.root, folders));
  return std::make_unique<BooleanQuery>(std::move(outer));
}

std::expected<std::unique_ptr<BooleanQuery>, std::string> build_exact_query(const quorlin::Index& index,
                                                                            const IndexFields& fields,
                                                                            std::string_view passage,
                                                                            std::span<const std::string> folders) {
  auto tokens = tokenize_field_text(index, fields.body, passage);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  std::vector<BooleanQuery::Clause> clauses;
  for (const std::string& token : *tokens)
    clauses.emplace_back(Occur::Must, either(term_query(fields.body, token), term_query(fields.file_name, token)));
  clauses.emplace_back(Occur::Must, folder_filter_query(fields.root, folders));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

}  // namespace tarnwick
