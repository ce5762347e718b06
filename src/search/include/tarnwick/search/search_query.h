// The engine queries of the two search modes, built directly (there is no
// query language): keyword mode asks for every keyword token, one typing
// error allowed, as a word or the start of a word, in the body or the file
// name; exact mode asks only for every passage token in the body or the file
// name, as candidates for the exact collector. Both are restricted to the
// documents whose root field holds one of the selected folders.
//
// Tokens come from the body field's analyzer, so queries are normalised the
// way the indexed text was. Folder texts, tokens and "1" are used exactly as
// they stand. The search run builds one query per search and owns it.
// Thread-safe (the index's analyzer registry has its own lock).
#pragma once

#include <expected>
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

// The texts of the tokens that `field`'s analyzer makes of `text`, in order,
// empty ones dropped. Error: the display text of the analyzer lookup's
// EngineError (a field that is not an indexed text field).
std::expected<std::vector<std::string>, std::string> tokenize_field_text(const quorlin::Index& index,
                                                                         quorlin::Field field, std::string_view text);

// Should (TermQuery on `root` with the folder text, Basic) per folder, in
// order. Precondition: `folders` is not empty.
std::unique_ptr<quorlin::BooleanQuery> folder_filter_query(quorlin::Field root, std::span<const std::string> folders);

// Must (inner), Must (folder filter); the inner query holds, per token of all
// keywords, Must (Should fuzzy body, Should fuzzy file_name) (distance 1,
// transposition one edit, prefix), then Must (TermQuery has_quote "1") when
// any keyword holds a double quote.
// Errors: kEnterKeywordText when that leaves the inner query empty; the
// text of tokenize_field_text.
std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_keyword_query(
    const quorlin::Index& index, const IndexFields& fields, std::span<const std::string> keywords,
    std::span<const std::string> folders);

// One flat query: per token of `passage`, Must (Should TermQuery body, Should
// TermQuery file_name) (Basic), then Must (folder filter). A passage without
// tokens leaves the folder filter alone. Error: the text of
// tokenize_field_text.
std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_exact_query(
    const quorlin::Index& index, const IndexFields& fields, std::string_view passage,
    std::span<const std::string> folders);

}  // namespace tarnwick
