#include "interim_work.h"

#include <algorithm>

#include "quorlin/common/thread.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/path_text.h"

namespace tarnwick {

namespace {

constexpr size_t kIndexThreadStack = 16 * 1024 * 1024;

std::expected<IndexSummary, std::string> index_job_body(App app, const FolderChange& change) {
  std::shared_ptr<AppState> state = app_state(*app);
  // The generation is read before waiting for work_lock, so a cancel that lands during the wait
  // still shows as cancelled when it is compared again under the engine lock.
  const uint64_t generation = state->work_generation->load();
  (void)emit_work_started(*app);
  auto work = state->work_lock.lock();
  if (!work) return std::unexpected(std::string(kPoisonedLockText));
  IndexSummary summary;
  std::expected<std::vector<std::string>, std::string> registered;
  {
    auto engine = state->engine.lock();
    if (!engine) return std::unexpected(std::string(kPoisonedLockText));
    // A change that holds a callable is applied to the registry. An empty change only reads the
    // folders as they stand.
    registered = change ? update_folders(*state, change.apply) : read_folders(*state);
    if (!registered) return std::unexpected(registered.error());
    // Example: noted 3, then one cancel_work makes it 4, so the summary reports cancelled = true.
    summary.cancelled = state->work_generation->load() != generation;
  }
  summary.folders = folder_texts_after_run(*registered);
  if (auto saved = save_folders(*state, summary.folders); !saved) return std::unexpected(saved.error());
  {
    auto flag = state->needs_reindex.lock();
    if (!flag) return std::unexpected(std::string(kPoisonedLockText));
    **flag = false;
  }
  (void)app->emit("index-complete", index_summary_json(summary));
  return summary;
}

}  // namespace

std::vector<std::string> folder_texts_after_run(const std::vector<std::string>& registered) {
  std::vector<std::string> out;
  for (const std::string& folder : registered) {
    std::string text = folder;
    if (is_existing_directory(folder)) {
      if (auto canonical = canonical_path(folder)) text = lossy_utf8(*canonical);
    }
    // The first occurrence wins and order is kept. For example, "/a/" and "/a" that canonicalize
    // alike leave one "/a".
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

std::expected<IndexSummary, std::string> interim_run_index_job(App app, FolderChange change) {
  auto thread = quorlin::spawn_thread("tarnwick-index", kIndexThreadStack,
                                      [app, change] { return index_job_body(app, change); });
  if (!thread) return std::unexpected(thread.error().to_string());
  auto joined = thread->join();
  // Any failure of the join, such as the body stopping on a fatal error, is answered with this
  // fixed text rather than the failure itself.
  if (!joined) return std::unexpected(std::string("Indexing stopped because a document could not be read. Re-index to continue."));
  return std::move(*joined);
}

std::expected<std::vector<SearchHit>, std::string> interim_run_search(App app, SearchRequest request) {
  // A superseded request answers empty before emitting any event or taking any lock.
  if (request.generation->load() != request.noted) return std::vector<SearchHit>{};
  std::shared_ptr<AppState> state = app_state(*app);
  (void)emit_work_started(*app);
  auto work = state->work_lock.lock();
  if (!work) return std::unexpected(std::string(kPoisonedLockText));
  auto engine = state->engine.lock();
  if (!engine) return std::unexpected(std::string(kPoisonedLockText));
  return std::vector<SearchHit>{};
}

WorkServices interim_work_services() { return WorkServices{interim_run_index_job, interim_run_search}; }

}  // namespace tarnwick
