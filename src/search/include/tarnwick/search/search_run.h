// The search service's entry: one search_documents request from start to
// hits. search_documents runs it on a blocking-pool thread after its own
// increment of the search generation; it answers hits (possibly none) or a
// text the page shows as it is.
//
// Holds work_lock, then the engine lock, so that no indexing job or other
// search touches the index meanwhile; opens its own reader, so it sees the
// last commit. Keeps nothing between requests. Any thread but the main one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quorlin/index/index.h"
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
// engine lock and search_index. An application whose index is not the
// engine's answers an empty list.
// Errors: "poisoned lock: another task failed inside", and those of
// search_index. Precondition: setup has run.
std::expected<std::vector<SearchHit>, std::string> run_search(App app, SearchRequest request);

// The part of the run under the engine lock: a fresh reader and searcher
// over `index`, the keyword or exact query, its scoring weight, then the
// ranked hits (candidate_count(limit) candidates) or the exact hits. An
// empty list whenever `watch` sees the generation move.
// Errors: "Enter a keyword to search." (keywords without a searchable
// token), or an engine error's display text.
std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Index& index, const IndexFields& fields,
                                                                const SearchPlan& plan, const GenerationWatch& watch);

}  // namespace tarnwick
