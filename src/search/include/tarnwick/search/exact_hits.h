// Exact-mode results: the candidate chunks of the exact query, in index
// order (segment, then doc id), confirmed by finding the passage in their
// stored body (or, failing that, their file name); one hit per file, the
// first confirmed chunk winning, at most `limit` hits.
//
// The search run calls it on its blocking-pool thread, holding the engine
// lock; the searcher and weight are borrowed for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/query/weight.h"
#include "quorlin/reader/searcher.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/search/generation_watch.h"

namespace tarnwick {

// Walks `weight`'s documents (scores unread), skipping deleted ones, the
// chunks of files already reported and, before their stored document is
// read, those whose word positions show that neither the body nor the file
// name holds `needle` (the body's analyzer must cut words at characters
// judged alone, as "default" does); each hit's snippet is exact_snippet of
// the text that holds `needle`. An empty list when `watch` sees the
// generation move (before each segment, each document and at the end).
// Precondition: `needle` is normalised and not empty.
// Errors: the display text of a scorer that cannot be built or a stored
// document that cannot be read; the hits made so far are dropped.
std::expected<std::vector<SearchHit>, std::string> collect_exact_hits(const quorlin::Searcher& searcher,
                                                                      const quorlin::Weight& weight,
                                                                      const IndexFields& fields,
                                                                      std::string_view needle, uint64_t limit,
                                                                      const GenerationWatch& watch);

}  // namespace tarnwick
