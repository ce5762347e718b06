// The engine queries of the two search modes, built directly (there is no
// query language): keyword mode asks for every keyword token, one typing
// error allowed, as a word or the start of a word, in the body or the file
// name, and ranks the documents that hold the typed word itself first; exact
// mode asks only for every passage token in the body or the file name, as
// candidates for the exact collector. Both are restricted to the documents
// whose root field holds one of the selected folders. A query's size is
// capped, so that its automata and clauses stay small whatever is typed.
//
// Tokens come from the body field's analyzer, so queries are normalised the
// way the indexed text was. Folder texts, tokens and "1" are used exactly as
// they stand. The search run builds one query per search and owns it.
// Thread-safe (the index's analyzer registry has its own lock).
#pragma once

#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/schema/field.h"
#include "tarnwick/core/app_state.h"

namespace tarnwick {

// The text a keyword query fails with when no keyword gives a clause.
inline constexpr std::string_view kEnterKeywordText = "Enter a keyword to search.";

// Caps on the tokens of one query: each keyword token costs two automata
// (about 170 KB each) and the terms they accept, each passage token two
// term weights. On the search benchmark's index a search at the caps peaks
// at 15 to 24 MiB of heap; 10,000 keywords took 2.3 GiB and 100,000 passage
// words 1.3 GiB. A typed query stays far below the caps.
inline constexpr size_t kMaxKeywordTokens = 64;
inline constexpr size_t kMaxPassageTokens = 1000;
inline constexpr std::string_view kQueryTooLongText = "The query is too long: at most 64 words.";
inline constexpr std::string_view kPassageTooLongText = "The passage is too long: at most 1,000 words.";
// The text a keyword query fails with when it holds a word the index leaves
// out (quorlin::kDefaultTokenLengthLimit bytes or more): a list that ignored
// the word would pass for its answer.
inline constexpr std::string_view kWordTooLongText =
    "Words of 40 bytes or more (40 letters, fewer with accented letters) are not indexed; such a word is found "
    "only by exact match.";

// The texts of the tokens that `field`'s analyzer makes of `text`, in order,
// empty ones dropped. The walk stops once it has more than `max_tokens`
// tokens, so a result longer than `max_tokens` holds exactly one more.
// Error: the display text of the analyzer lookup's EngineError (a field that
// is not an indexed text field).
std::expected<std::vector<std::string>, std::string> tokenize_field_text(
    const quorlin::Index& index, quorlin::Field field, std::string_view text,
    size_t max_tokens = std::numeric_limits<size_t>::max() - 1);

// The tokens of the keywords of a keyword query, all keywords' in order, and
// whether a keyword holds a double quote.
struct KeywordTokens {
  std::vector<std::string> tokens;
  bool wants_quote = false;
};

// The tokens of `keywords` by the body field's analyzer. Errors:
// kWordTooLongText for a keyword that holds a word the analyzer drops for its
// length; kQueryTooLongText for more than kMaxKeywordTokens tokens;
// kEnterKeywordText for no token and no double quote; the text of
// tokenize_field_text.
std::expected<KeywordTokens, std::string> keyword_tokens(const quorlin::Index& index, const IndexFields& fields,
                                                         std::span<const std::string> keywords);

// Whether the clause of `token` also accepts other words than the token
// itself (one typing error, the start of a longer word): false for a token of
// one or two characters or of digits only, which match as typed alone.
bool reaches_other_words(std::string_view token);

// Should (TermQuery on `root` with the folder text, Basic) per folder, in
// order. Precondition: `folders` is not empty.
std::unique_ptr<quorlin::BooleanQuery> folder_filter_query(quorlin::Field root, std::span<const std::string> folders);

// Must (inner), Must (folder filter); the inner query holds, per token of all
// keywords, Must (token clause), then Must (TermQuery has_quote "1") when any
// keyword holds a double quote. A token clause is Should fuzzy body, Should
// fuzzy file_name (distance 1, transposition one edit, prefix) and Should
// TermQuery body (with frequencies), which ranks the typed word by BM25 above
// words reached by a typo or as a start. A token that does not
// reaches_other_words would reach nearly every term that way: its clause is
// Should TermQuery body (with frequencies), Should TermQuery file_name.
// Errors: those of keyword_tokens.
std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_keyword_query(
    const quorlin::Index& index, const IndexFields& fields, std::span<const std::string> keywords,
    std::span<const std::string> folders);

// The query of build_keyword_query over tokens already made.
// Precondition: `keyword` holds a token or wants a quote.
std::unique_ptr<quorlin::BooleanQuery> keyword_query(const IndexFields& fields, const KeywordTokens& keyword,
                                                     std::span<const std::string> folders);

// One flat query: per token of `passage`, Must (Should TermQuery body, Should
// TermQuery file_name) (Basic), then Must (folder filter). A passage without
// tokens leaves the folder filter alone. Errors: kPassageTooLongText for
// more than kMaxPassageTokens tokens; the text of tokenize_field_text.
std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_exact_query(
    const quorlin::Index& index, const IndexFields& fields, std::string_view passage,
    std::span<const std::string> folders);

}  // namespace tarnwick
