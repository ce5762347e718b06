// Keyword-mode results: the k best live documents over every segment (those
// that hold every keyword as typed first, then by score; a file stored as
// several chunks matched as a whole), then the hits made of them in rank
// order, one per file, each with a snippet of its body in which the words
// that made it match are marked.
//
// The search run calls both on its blocking-pool thread, holding the engine
// lock; the searcher, weight and query are borrowed for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quorlin/core/segment_reader.h"
#include "quorlin/query/automaton_weight.h"
#include "quorlin/query/query.h"
#include "quorlin/query/weight.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/snippet/snippet_generator.h"
#include "tarnwick/core/app_state.h"
#include "tarnwick/search/chunked_files.h"
#include "tarnwick/search/generation_watch.h"
#include "tarnwick/search/search_query.h"
#include "tarnwick/search/top_candidates.h"

namespace tarnwick {

// The snippet length limit of keyword hits, in bytes of body text.
inline constexpr size_t kKeywordSnippetChars = 240;

// Kept terms live until the snippets are made, for every segment at once:
// on the search benchmark's index cut into 334 segments, 64 three-letter
// word starts held 815 MiB of them, against 65 MiB when walked again one
// segment at a time. The queries people type keep the single walk.
inline constexpr size_t kMaxKeptTermAutomata = 4;

// What ranks the documents of a keyword weight besides their scores.
struct KeywordRanking {
  quorlin::Field body;
  quorlin::Field file_name;
  // The tokens whose clause also accepts other words (reaches_other_words):
  // a document holds every keyword as typed when its body or file name holds
  // each of these itself. None: every match holds them.
  std::vector<std::string> widened_tokens;
  // The files stored as several chunks in the segments ranked, each ranked
  // as one document. None: every document is a file of its own.
  std::shared_ptr<const ChunkedFiles> chunked_files;
};

// The tokens of `keyword` as `KeywordRanking` wants them, with `fields`;
// no chunked files.
KeywordRanking keyword_ranking(const IndexFields& fields, const KeywordTokens& keyword);

// Scores every document of `weight` (boost 1.0), segment by segment, skipping
// NaN scores and deleted documents, keeps the `k` best (CandidateHeap: those
// that hold every widened token as typed above the others) and returns them
// best first. The chunks of a file of `ranking.chunked_files` are not
// candidates on their own, so that the best are `k` distinct files when
// that many match: the file is one candidate when each required clause
// matches one of its chunks within the folder filter, scored by the sum of
// each clause's best score over its chunks plus the filter's, typed when its
// chunks together hold every widened token, and standing for it is the
// chunk whose clauses score most (the first such). With one required clause
// that is the rank of its best chunk.
// Precondition with chunked files: `weight` is the scoring weight of a
// keyword_query (Must inner query of Must clauses, Must folder filter) over
// the segments the chunked files were found in; its fuzzy weights are then
// set to keep their matching documents, so that the chunks' clauses are
// scored without walking a dictionary again.
// An empty list as soon as `watch` sees the generation move (checked before
// each segment and each document).
// Error: the display text of a scorer or cursor that cannot be built.
std::expected<std::vector<TopCandidate>, std::string> collect_ranked_hits(
    std::span<const quorlin::SegmentReader> segment_readers, quorlin::Weight& weight, const KeywordRanking& ranking,
    uint64_t k, const GenerationWatch& watch);

// The generator of keyword snippets: the body terms the query names, plus
// every body term of the searcher's segments that a fuzzy query on the body
// accepts, each scored 1 / (1 + its document frequency) as query terms are.
// Errors: those of opening a segment's body index or walking its
// dictionary, of a fuzzy query's automaton, of a document frequency and of
// the body analyzer lookup.
quorlin::Result<quorlin::SnippetGenerator> keyword_snippet_generator(const quorlin::Searcher& searcher,
                                                                     const quorlin::Query& query,
                                                                     quorlin::Field body);
// The same with the automata of the query's fuzzy queries on the body given:
// the weights from `keep_body_fuzzy_terms`, whose scorer walks already hold
// the terms they accepted. `body_automata` are borrowed for the call.
quorlin::Result<quorlin::SnippetGenerator> keyword_snippet_generator(
    const quorlin::Searcher& searcher, const quorlin::Query& query,
    std::span<const quorlin::AutomatonWeight* const> body_automata, quorlin::Field body);

// The fuzzy weights on `body` anywhere in `weight`'s boolean clause tree. When
// there are at most kMaxKeptTermAutomata, each is set to keep the terms its
// scorers accept (call before any scorer is built), so that the snippet
// generator reads them instead of walking the dictionaries again; with more,
// the generator walks them one segment at a time. The pointers borrow from
// `weight`.
std::vector<const quorlin::AutomatonWeight*> keep_body_fuzzy_terms(quorlin::Weight& weight, quorlin::Field body);

// The hits of sorted `candidates`: stored documents read in order, those
// without a usable path skipped, repeats of a path dropped, each hit given
// its snippet (HTML, highlights in "<mark>"), at most `limit` hits.
// `body_automata` as for keyword_snippet_generator: those of the weight the
// candidates came from. An empty
// list when `watch` sees the generation move (before the generator is made,
// before each candidate and at the end).
// Errors: the display text of the generator's creation or of a stored
// document that cannot be read; the hits made so far are dropped.
std::expected<std::vector<SearchHit>, std::string> assemble_ranked_hits(const quorlin::Searcher& searcher,
                                                                        const quorlin::Query& query,
                                                                        std::span<const quorlin::AutomatonWeight* const> body_automata,
                                                                        const IndexFields& fields,
                                                                        std::span<const TopCandidate> candidates,
                                                                        uint64_t limit, const GenerationWatch& watch);

}  // namespace tarnwick
