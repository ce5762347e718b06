// Test doubles of the indexing job and search service for the core's own
// tests: they keep every promise of the two contracts that the page can
// observe (threads, locks, events, registry update, generations, argument
// defaults) but index and find nothing.
//
// Both run on a thread of the blocking pool; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tarnwick/core/app_handle.h"

namespace tarnwick {

// On a "tarnwick-index" thread (16 MiB stack): "work-started", work_lock
// then the engine lock, the command's folder change made and the folder list
// read, the registry rewritten with canonical texts (duplicates dropped),
// needs_reindex cleared, "index-complete". Counts are all 0.
std::expected<IndexSummary, std::string> interim_run_index_job(App app, FolderChange change = {});

// The generation check, "work-started", work_lock then the engine lock;
// always an empty list.
std::expected<std::vector<SearchHit>, std::string> interim_run_search(App app, SearchRequest request);

// The folder texts an indexing run saves: the canonical text of each folder
// that exists as a directory, the registered text of each that does not,
// duplicates dropped, registry order.
std::vector<std::string> folder_texts_after_run(const std::vector<std::string>& registered);

WorkServices interim_work_services();

}  // namespace tarnwick
