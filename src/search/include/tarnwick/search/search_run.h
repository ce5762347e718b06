// The search service's entry: one search_documents request from start to
// hits. search_documents runs it on a blocking-pool thread after its own
// increment of the search generation; it answers hits (possibly none) or a
// text the page shows as it is.
//
// Holds work_lock, then the engine lock, so that no indexing job or other
// search touches the index meanwhile; opens its own reader, so it sees the
// last commit. Keeps nothing between requests but what the index keeps of
// its segments' files stored in several chunks (ChunkedFilesCache). Any
// thread but the main one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/reader/searcher.h"
#include "tarnwick/core/app_handle.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/search_hit.h"
#include "tarnwick/search/generation_watch.h"

namespace tarnwick {

// What a request asks of the index, once the checks that need no index
// have passed.
struct SearchPlan {
  bool exact = false;
  std::string needle;                 // exact mode: the normalised passage, not empty
  std::vector<std::string> keywords;  // keyword mode: not empty
  std::vector<std::string> folders;   // not empty
  uint64_t limit = kDefaultSearchLimit;  // not 0
};

// The plan of `request`, or none when it answers an empty list without
// reading the index: no folders, limit 0, an empty exact passage, or a
// keyword query without keywords.
std::optional<SearchPlan> plan_search(const SearchRequest& request);

// The request's search over the application's index: nothing at all when
// the generation already moved; else "work-started", work_lock, and an
// empty list when the generation moved or plan_search gives none; else the
// engine lock and search_index over the index's kept searcher
// (EngineIndex::searcher). An application whose index is not the
// engine's answers an empty list; one whose index could not be opened,
// kIndexNotOpenText. A failure to read the index has its files checked
// (check_index_after_failure), which marks it for a rebuild when they are
// damaged.
// A failure thrown inside the search (a broken invariant, memory running
// out) answers as an error and is caught inside both lock scopes, so the
// locks stay usable: the search reads the index and changes nothing.
// Errors: "poisoned lock: another task failed inside", kIndexNotOpenText,
// those of EngineIndex::searcher and search_index, the text of a panic,
// kSearchOutOfMemoryText.
// Precondition: setup has run.
std::expected<std::vector<SearchHit>, std::string> run_search(App app, SearchRequest request);

inline constexpr std::string_view kSearchOutOfMemoryText =
    "The search ran out of memory. Try a shorter query.";

// Makes every later search_index call run `failure` once its query weight is
// built (it may throw); an empty function removes it. For tests of failures
// inside a search.
void set_search_failure_for_test(std::function<void()> failure);

// The keyword or exact query of `plan` over `index`'s analyzers.
// Errors: "Enter a keyword to search." (keywords without a searchable
// token), the too-long texts, an engine error's display text.
std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_search_query(const quorlin::Index& index,
                                                                                     const IndexFields& fields,
                                                                                     const SearchPlan& plan);

// `query` over `searcher`: its scoring weight, then the ranked hits
// (candidate_count(limit) candidates) or the exact hits. An empty list
// whenever `watch` sees the generation move. Errors: an engine error's
// display text (reading the index failed).
std::expected<std::vector<SearchHit>, std::string> run_search_query(const quorlin::Searcher& searcher,
                                                                    const quorlin::BooleanQuery& query,
                                                                    const IndexFields& fields, const SearchPlan& plan,
                                                                    const GenerationWatch& watch);

// The part of the run under the engine lock: the keyword or exact query
// over `searcher`, its scoring weight, then the ranked hits
// (candidate_count(limit) candidates) or the exact hits. An empty list
// whenever `watch` sees the generation move.
// Errors: "Enter a keyword to search." (keywords without a searchable
// token), or an engine error's display text.
std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Searcher& searcher,
                                                                const IndexFields& fields, const SearchPlan& plan,
                                                                const GenerationWatch& watch);

// The same over a fresh reader of `index`, for callers that keep no
// searcher. Errors: also those of opening the reader.
std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Index& index, const IndexFields& fields,
                                                                const SearchPlan& plan, const GenerationWatch& watch);

}  // namespace tarnwick
