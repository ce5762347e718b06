#include "tarnwick/search/search_run.h"

#include "quorlin/query/scoring_mode.h"
#include "quorlin/reader/index_reader.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/search/exact_hits.h"
#include "tarnwick/search/query_text.h"
#include "tarnwick/search/ranked_hits.h"
#include "tarnwick/search/search_query.h"
#include "tarnwick/search/top_candidates.h"

namespace tarnwick {

std::optional<SearchPlan> plan_search(const SearchRequest& request) {
  SearchPlan plan;
  plan.limit = request.limit.value_or(kDefaultSearchLimit);
  if (request.folders.empty() || plan.limit == 0) return std::nullopt;
  plan.exact = request.exact.value_or(false);
  // Both modes compute the needle; keywords come from the query as typed.
  plan.needle = normalize_newlines(request.query);
  if (plan.exact) {
    if (plan.needle.empty()) return std::nullopt;
  } else {
    plan.keywords = split_keywords(request.query);
    if (plan.keywords.empty()) return std::nullopt;
  }
  plan.folders = request.folders;
  return plan;
}

std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Index& index, const IndexFields& fields,
                                                                const SearchPlan& plan, const GenerationWatch& watch) {
  // The reader lives for this run only: a subscription to commits would
  // start the index's watcher thread for nothing, and every extra thread
  // of the process widens the TLB shootdowns of each unmap.
  auto reader = quorlin::IndexReader::open_with_options(
      index, quorlin::IndexReaderOptions{.reload_policy = quorlin::ReloadPolicy::Manual});
  if (!reader) return std::unexpected(reader.error().to_string());
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();

  auto query = plan.exact ? build_exact_query(searcher->index(), fields, plan.needle, plan.folders)
                          : build_keyword_query(searcher->index(), fields, plan.keywords, plan.folders);
  if (!query) return std::unexpected(std::move(query.error()));

  auto weight = (*query)->weight(quorlin::ScoringMode::enabled(*searcher));
  if (!weight) return std::unexpected(weight.error().to_string());

  if (plan.exact) return collect_exact_hits(*searcher, **weight, fields, plan.needle, plan.limit, watch);

  const std::vector<const quorlin::AutomatonWeight*> body_automata = keep_body_fuzzy_terms(**weight, fields.body);
  auto candidates = collect_ranked_hits(searcher->segment_readers(), **weight, candidate_count(plan.limit), watch);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  return assemble_ranked_hits(*searcher, **query, body_automata, fields, *candidates, plan.limit, watch);
}

std::expected<std::vector<SearchHit>, std::string> run_search(App app, SearchRequest request) {
  const GenerationWatch watch{request.generation, request.noted};
  if (watch.moved()) return std::vector<SearchHit>{};
  std::shared_ptr<AppState> state = app_state(*app);
  (void)emit_work_started(*app);

  // Guards are released in reverse order: the engine lock first.
  auto work = state->work_lock.lock();
  if (!work) return std::unexpected(std::string(kPoisonedLockText));
  std::optional<SearchPlan> plan = plan_search(request);
  if (!plan || watch.moved()) return std::vector<SearchHit>{};

  auto engine = state->engine.lock();
  if (!engine) return std::unexpected(std::string(kPoisonedLockText));
  const quorlin::Index* index = engine_index(engine->get().get());
  if (index == nullptr) return std::vector<SearchHit>{};
  return search_index(*index, state->fields, *plan, watch);
}

}  // namespace tarnwick
