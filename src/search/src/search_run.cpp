#include "tarnwick/search/search_run.h"

#include <new>

#include "quorlin/common/test_hook.h"
#include "quorlin/query/scoring_mode.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/search/chunked_files.h"
#include "tarnwick/search/exact_hits.h"
#include "tarnwick/search/query_text.h"
#include "tarnwick/search/ranked_hits.h"
#include "tarnwick/search/search_query.h"
#include "tarnwick/search/top_candidates.h"

namespace tarnwick {

namespace {

// Neither a panic nor a standard exception: nothing more can be said.
constexpr std::string_view kSearchStoppedText = "The search stopped on an unexpected failure.";

quorlin::TestHook search_failure;

}  // namespace

void set_search_failure_for_test(std::function<void()> failure) { search_failure.set(std::move(failure)); }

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

std::expected<std::unique_ptr<quorlin::BooleanQuery>, std::string> build_search_query(const quorlin::Index& index,
                                                                                     const IndexFields& fields,
                                                                                     const SearchPlan& plan) {
  return plan.exact ? build_exact_query(index, fields, plan.needle, plan.folders)
                    : build_keyword_query(index, fields, plan.keywords, plan.folders);
}

std::expected<std::vector<SearchHit>, std::string> run_search_query(const quorlin::Searcher& searcher,
                                                                    const quorlin::BooleanQuery& query,
                                                                    const IndexFields& fields, const SearchPlan& plan,
                                                                    const GenerationWatch& watch) {
  // Exact hits come in index order: scoring their candidates is wasted work.
  auto weight = query.weight(plan.exact ? quorlin::ScoringMode::disabled(searcher.schema(), &searcher)
                                        : quorlin::ScoringMode::enabled(searcher));
  if (!weight) return std::unexpected(weight.error().to_string());
  search_failure.run();

  if (plan.exact) return collect_exact_hits(searcher, **weight, fields, plan.needle, plan.limit, watch);

  // The query was built of the same tokens.
  auto tokens = keyword_tokens(searcher.index(), fields, plan.keywords);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  KeywordRanking ranking = keyword_ranking(fields, *tokens);
  // Kept with the index: a commit costs the segments it adds.
  auto chunked = searcher.index().kept<ChunkedFilesCache>()->files(searcher.segment_readers(), fields.file_path,
                                                                   fields.file_stamp);
  if (!chunked) return std::unexpected(chunked.error().to_string());
  ranking.chunked_files = std::move(*chunked);
  const std::vector<const quorlin::AutomatonWeight*> body_automata = keep_body_fuzzy_terms(**weight, fields.body);
  auto candidates =
      collect_ranked_hits(searcher.segment_readers(), **weight, ranking, candidate_count(plan.limit), watch);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  return assemble_ranked_hits(searcher, query, body_automata, fields, *candidates, plan.limit, watch);
}

std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Searcher& searcher,
                                                                const IndexFields& fields, const SearchPlan& plan,
                                                                const GenerationWatch& watch) {
  auto query = build_search_query(searcher.index(), fields, plan);
  if (!query) return std::unexpected(std::move(query.error()));
  return run_search_query(searcher, **query, fields, plan, watch);
}

std::expected<std::vector<SearchHit>, std::string> search_index(const quorlin::Index& index, const IndexFields& fields,
                                                                const SearchPlan& plan, const GenerationWatch& watch) {
  EngineIndex fresh(index);
  auto searcher = fresh.searcher();
  if (!searcher) return std::unexpected(std::move(searcher.error()));
  return search_index(**searcher, fields, plan, watch);
}

std::expected<std::vector<SearchHit>, std::string> run_search(App app, SearchRequest request) {
  const GenerationWatch watch{request.generation, request.noted};
  if (watch.moved()) return std::vector<SearchHit>{};
  std::shared_ptr<AppState> state = app_state(*app);
  (void)emit_work_started(*app);

  // Guards are released in reverse order: the engine lock first.
  auto work = state->work_lock.lock();
  if (!work) return std::unexpected(std::string(kPoisonedLockText));
  // Declared outside the try block: a failure caught below has left the
  // block before any guard is released, so neither lock is poisoned. A
  // search changes nothing under them, so nothing is left half-done.
  std::optional<quorlin::MutexGuard<std::shared_ptr<OpenedIndex>>> engine;
  try {
    std::optional<SearchPlan> plan = plan_search(request);
    if (!plan || watch.moved()) return std::vector<SearchHit>{};

    auto locked = state->engine.lock();
    if (!locked) return std::unexpected(std::string(kPoisonedLockText));
    engine.emplace(std::move(*locked));
    if (engine->get() == nullptr) return std::unexpected(std::string(kIndexNotOpenText));
    auto* index = dynamic_cast<EngineIndex*>(engine->get().get());
    if (index == nullptr) return std::vector<SearchHit>{};
    // A request the query cannot be built for is no failure of the index.
    auto query = build_search_query(index->index(), state->fields, *plan);
    if (!query) return std::unexpected(std::move(query.error()));
    auto searcher = index->searcher();
    // The part of a rebuild would answer as if it were all.
    if (searcher) {
      if (auto refused = note_unfinished_listing(*state, *index)) return std::unexpected(std::move(*refused));
    }
    std::expected<std::vector<SearchHit>, std::string> hits =
        searcher ? run_search_query(**searcher, **query, state->fields, *plan, watch)
                 : std::unexpected(std::move(searcher.error()));
    if (!hits) {
      check_index_after_failure(*state, *index);
    } else {
      clear_mark_once_healed(*state, *index);
    }
    return hits;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kSearchOutOfMemoryText));
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  } catch (...) {
    return std::unexpected(std::string(kSearchStoppedText));
  }
}

}  // namespace tarnwick
