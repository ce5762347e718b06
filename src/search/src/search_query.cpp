#include "tarnwick/search/search_query.h"

#include <algorithm>

#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/query/term_query.h"
#include "quorlin/schema/term.h"
#include "quorlin/tokenizer/remove_long_filter.h"
#include "quorlin/tokenizer/simple_tokenizer.h"

namespace tarnwick {

namespace {

using quorlin::BooleanQuery;
using quorlin::Occur;
using quorlin::Query;
using quorlin::Term;

// kWordTooLongText names the limit.
static_assert(quorlin::kDefaultTokenLengthLimit == 40);

// One typing error, a swap of neighbours counting as one, and any word that
// starts within that distance: what a user typing a word expects to find.
constexpr uint8_t kKeywordDistance = 1;

std::unique_ptr<Query> term_query(quorlin::Field field, std::string_view text,
                                  quorlin::IndexRecordOption record = quorlin::IndexRecordOption::Basic) {
  return std::make_unique<quorlin::TermQuery>(Term::from_field_text(field, text), record);
}

// Frequencies let BM25 tell a document that repeats the word from one that
// names it once.
std::unique_ptr<Query> ranked_term_query(quorlin::Field field, std::string_view text) {
  return term_query(field, text, quorlin::IndexRecordOption::WithFreqs);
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

// Whether the body's analyzer leaves out a word of `keyword` (it drops those
// too long to index): a word of its tokenizer, SimpleTokenizer, at whose
// start the analyzer gives no token. Error: that of the analyzer's lookup.
std::expected<bool, std::string> holds_unindexed_word(const quorlin::Index& index, quorlin::Field body,
                                                      std::string_view keyword) {
  auto analyzer = index.tokenizer_for_field(body);
  if (!analyzer) return std::unexpected(analyzer.error().to_string());
  std::unique_ptr<quorlin::TokenStream> kept = analyzer->token_stream(keyword);
  quorlin::SimpleTokenizer tokenizer;
  quorlin::SimpleTokenStream words = tokenizer.token_stream(keyword);
  while (words.advance()) {
    if (!kept->advance() || kept->token().offset_from != words.token().offset_from) return true;
  }
  return false;
}

std::unique_ptr<Query> keyword_token_clause(const IndexFields& fields, const std::string& token) {
  if (!reaches_other_words(token))
    return either(ranked_term_query(fields.body, token), term_query(fields.file_name, token));
  // The term clause adds no document (the body automaton accepts the token
  // itself); it only ranks the typed word above its neighbours.
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::Should, fuzzy_query(fields.body, token));
  clauses.emplace_back(Occur::Should, fuzzy_query(fields.file_name, token));
  clauses.emplace_back(Occur::Should, ranked_term_query(fields.body, token));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

}  // namespace

// With one edit and prefix matching, a one-character token reaches every
// term (its empty prefix is one edit away) and a two-character token every
// term that starts with either character; "12" would find "15" and "45368".
bool reaches_other_words(std::string_view token) {
  const size_t chars = static_cast<size_t>(
      std::count_if(token.begin(), token.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
  return chars > 2 && !std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<std::vector<std::string>, std::string> tokenize_field_text(const quorlin::Index& index,
                                                                         quorlin::Field field, std::string_view text,
                                                                         size_t max_tokens) {
  auto analyzer = index.tokenizer_for_field(field);
  if (!analyzer) return std::unexpected(analyzer.error().to_string());
  std::vector<std::string> tokens;
  std::unique_ptr<quorlin::TokenStream> stream = analyzer->token_stream(text);
  while (tokens.size() <= max_tokens && stream->advance()) {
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

std::expected<KeywordTokens, std::string> keyword_tokens(const quorlin::Index& index, const IndexFields& fields,
                                                         std::span<const std::string> keywords) {
  KeywordTokens out;
  for (const std::string& keyword : keywords) {
    auto unindexed = holds_unindexed_word(index, fields.body, keyword);
    if (!unindexed) return std::unexpected(std::move(unindexed.error()));
    if (*unindexed) return std::unexpected(std::string(kWordTooLongText));
    out.wants_quote = out.wants_quote || keyword.find('"') != std::string::npos;
    // Tokens past the cap are never collected, however long the query.
    auto tokens = tokenize_field_text(index, fields.body, keyword, kMaxKeywordTokens - out.tokens.size());
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    std::move(tokens->begin(), tokens->end(), std::back_inserter(out.tokens));
    if (out.tokens.size() > kMaxKeywordTokens) return std::unexpected(std::string(kQueryTooLongText));
  }
  if (out.tokens.empty() && !out.wants_quote) return std::unexpected(std::string(kEnterKeywordText));
  return out;
}

std::unique_ptr<BooleanQuery> keyword_query(const IndexFields& fields, const KeywordTokens& keyword,
                                            std::span<const std::string> folders) {
  std::vector<BooleanQuery::Clause> inner;
  for (const std::string& token : keyword.tokens) inner.emplace_back(Occur::Must, keyword_token_clause(fields, token));
  if (keyword.wants_quote) inner.emplace_back(Occur::Must, term_query(fields.has_quote, "1"));

  std::vector<BooleanQuery::Clause> outer;
  outer.emplace_back(Occur::Must, std::make_unique<BooleanQuery>(std::move(inner)));
  outer.emplace_back(Occur::Must, folder_filter_query(fields.root, folders));
  return std::make_unique<BooleanQuery>(std::move(outer));
}

std::expected<std::unique_ptr<BooleanQuery>, std::string> build_keyword_query(const quorlin::Index& index,
                                                                              const IndexFields& fields,
                                                                              std::span<const std::string> keywords,
                                                                              std::span<const std::string> folders) {
  auto tokens = keyword_tokens(index, fields, keywords);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return keyword_query(fields, *tokens, folders);
}

std::expected<std::unique_ptr<BooleanQuery>, std::string> build_exact_query(const quorlin::Index& index,
                                                                            const IndexFields& fields,
                                                                            std::string_view passage,
                                                                            std::span<const std::string> folders) {
  auto tokens = tokenize_field_text(index, fields.body, passage, kMaxPassageTokens);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  if (tokens->size() > kMaxPassageTokens) return std::unexpected(std::string(kPassageTooLongText));
  std::vector<BooleanQuery::Clause> clauses;
  for (const std::string& token : *tokens)
    clauses.emplace_back(Occur::Must, either(term_query(fields.body, token), term_query(fields.file_name, token)));
  clauses.emplace_back(Occur::Must, folder_filter_query(fields.root, folders));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

}  // namespace tarnwick
