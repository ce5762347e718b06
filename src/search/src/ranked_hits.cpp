/*
 * Ranks files for a keyword query and builds their snippets. collect_ranked_hits walks each
 * segment's scorer into a bounded CandidateHeap and records for each document whether the widened
 * words appear as typed. It skips the documents listed as chunks of a file; offer_chunked_files
 * offers those afterwards, and a file qualifies there when its chunks together match every
 * required clause. assemble_ranked_hits then loads the stored documents in candidate order, drops
 * repeated paths, and marks words through a snippet generator fed with the document frequencies of
 * the query's own body terms and of the body terms accepted by its fuzzy automata.
 */
#include "tarnwick/search/ranked_hits.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "quorlin/common/panic.h"
#include "quorlin/common/utf8.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/query/boolean_weight.h"
#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/query/weight.h"
#include "tarnwick/search/hit_from_document.h"
#include "typed_words.h"

namespace tarnwick {

namespace {

using quorlin::Result;

// Every scorer here is built with boost 1, so the scores are the weights' own.
constexpr quorlin::Score kBoost = 1.0F;

// The fuzzy queries of `query` on `field`, at any depth.
void collect_fuzzy_queries(const quorlin::Query& query, quorlin::Field field,
                           std::vector<const quorlin::FuzzyTermQuery*>& out) {
  // Only fuzzy and boolean nodes are examined; queries of any other kind are not looked inside.
  if (const auto* fuzzy = query.as<quorlin::FuzzyTermQuery>()) {
    if (fuzzy->term().field() == field) out.push_back(fuzzy);
  } else if (const auto* boolean = query.as<quorlin::BooleanQuery>()) {
    for (const auto& clause : boolean->clauses()) collect_fuzzy_queries(*clause.second, field, out);
  }
}

// The accepted body terms of every segment seen so far: their document
// frequencies summed over the segments, each term counted once per segment
// however many automata accept it. A key is copied once, when first met;
// later segments hash a view of their own copy. For "fri sentiment" on a
// 50,000-file index (3,610 terms over 10 segments), the generator took 6.9
// ms with a set and a tree of strings per segment, 2.3 ms with this table.
class AcceptedFrequencies {
 public:
  // Each call counts as one new segment. segment_ starts at 1, so a last_segment of 0 means the
  // term is unseen. Example: two automata both accept "fry" in segment 3 with a doc_freq of 4. The
  // first sets last_segment to 3 and adds 4; the second finds 3 and skips, so the sum grows by 4,
  // not 8.
  Result<void> add_segment(const quorlin::SegmentReader& reader,
                           std::span<const quorlin::AutomatonWeight* const> automata) {
    ++segment_;
    for (const quorlin::AutomatonWeight* weight : automata) {
      const std::shared_ptr<const std::vector<quorlin::AcceptedTerm>> terms =
          QUORLIN_TRY(weight->accepted_terms(reader));
      for (const quorlin::AcceptedTerm& term : *terms) {
        const std::string_view text = term.key;
        auto found = counts_.find(text);
        if (found == counts_.end()) {
          // Validity is computed once, when the key is inserted. Invalid keys are still counted
          // but are left out by sorted().
          found = counts_.emplace(std::string(text), Count{.valid = quorlin::is_valid_utf8(text)}).first;
        }
        Count& count = found->second;
        if (count.last_segment == segment_) continue;
        count.last_segment = segment_;
        count.doc_freq += term.info.doc_freq;
      }
    }
    return {};
  }

  // Every valid UTF-8 term with its summed frequency, in key order. Views
  // into this table.
  std::vector<quorlin::TermDocFrequency> sorted() const {
    std::vector<quorlin::TermDocFrequency> terms;
    terms.reserve(counts_.size());
    for (const auto& [text, count] : counts_) {
      if (count.valid) terms.push_back({text, count.doc_freq});
    }
    // Keys in the table are distinct, so the order is strict and needs no tie rule.
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.text < b.text; });
    return terms;
  }

 private:
  struct Count {
    uint64_t doc_freq = 0;
    uint64_t last_segment = 0;  // segments count from 1
    bool valid = true;
  };
  // With is_transparent and std::equal_to<>, find accepts a string_view without building a
  // std::string; a copy is made only by emplace.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  uint64_t segment_ = 0;
  std::unordered_map<std::string, Count, Hash, std::equal_to<>> counts_;
};

// The fuzzy weights in `weight`'s boolean clause tree, those on `field` only
// when one is given.
void collect_automata(quorlin::Weight& weight, std::optional<quorlin::Field> field,
                      std::vector<quorlin::AutomatonWeight*>& out) {
  // Walks weights by dynamic type. With no field given, automata on every field are collected.
  if (auto* automaton = dynamic_cast<quorlin::AutomatonWeight*>(&weight)) {
    if (!field || automaton->field() == *field) out.push_back(automaton);
  } else if (const auto* boolean = dynamic_cast<const quorlin::BooleanWeight*>(&weight)) {
    for (const auto& clause : boolean->weights()) collect_automata(*clause.second, field, out);
  }
}

// The clauses of a keyword weight that a file of several chunks must match.
struct KeywordParts {
  std::vector<const quorlin::Weight*> required;
  const quorlin::Weight* filter = nullptr;
};

// Accepts only a boolean weight of exactly two Must clauses whose first clause is itself a boolean
// weight of Must clauses only. Those inner clauses become required and the second outer clause
// becomes the filter. Any other shape gives none, which collect_ranked_hits asserts cannot happen
// when chunked files exist.
std::optional<KeywordParts> keyword_parts(const quorlin::Weight& weight) {
  const auto* outer = dynamic_cast<const quorlin::BooleanWeight*>(&weight);
  if (outer == nullptr || outer->weights().size() != 2) return std::nullopt;
  const auto& [inner_occur, inner_weight] = outer->weights()[0];
  const auto& [filter_occur, filter_weight] = outer->weights()[1];
  const auto* inner = dynamic_cast<const quorlin::BooleanWeight*>(inner_weight.get());
  if (inner == nullptr || inner_occur != quorlin::Occur::Must || filter_occur != quorlin::Occur::Must) {
    return std::nullopt;
  }
  KeywordParts parts{.filter = filter_weight.get()};
  for (const auto& [occur, clause] : inner->weights()) {
    if (occur != quorlin::Occur::Must) return std::nullopt;
    parts.required.push_back(clause.get());
  }
  return parts;
}

// What the chunks of one file matched so far.
struct FileMatch {
  // Stays empty until some chunk matches that clause; otherwise it holds the best score any chunk
  // reached on it.
  std::vector<std::optional<quorlin::Score>> best;  // per required clause
  // Becomes true once any chunk holds the token as typed and is never cleared.
  std::vector<bool> typed;                          // per widened token
  // The filter score of the last chunk that passed the filter; it is present once any chunk has
  // passed.
  std::optional<quorlin::Score> filter;
  // The chunk whose clauses scored most, which stands for the file.
  quorlin::Score stand_in_score = 0.0F;
  uint32_t segment_ord = 0;
  quorlin::DocId doc = quorlin::TERMINATED;
};

// Offers to `heap` the files of `chunked` whose chunks together match every
// required clause within the filter. False when `watch` saw the generation
// move.
std::expected<bool, std::string> offer_chunked_files(std::span<const quorlin::SegmentReader> segment_readers,
                                                     const KeywordParts& parts, const KeywordRanking& ranking,
                                                     const ChunkedFiles& chunked, CandidateHeap& heap,
                                                     const GenerationWatch& watch) {
  // One record per file, indexed by chunk.file and kept across all segments, so chunks of one file
  // in different segments combine.
  std::vector<FileMatch> files(chunked.file_count(),
                               FileMatch{.best = std::vector<std::optional<quorlin::Score>>(parts.required.size()),
                                         .typed = std::vector<bool>(ranking.widened_tokens.size())});
  for (uint32_t segment_ord = 0; segment_ord < segment_readers.size(); ++segment_ord) {
    const std::span<const ChunkedFiles::Chunk> chunks = chunked.chunks(segment_ord);
    if (chunks.empty()) continue;
    if (watch.moved()) return false;
    const quorlin::SegmentReader& reader = segment_readers[segment_ord];
    // Fresh scorers are built for each segment, because scorers are per segment.
    auto filter = parts.filter->scorer(reader, kBoost);
    if (!filter) return std::unexpected(filter.error().to_string());
    std::vector<std::unique_ptr<quorlin::Scorer>> required;
    for (const quorlin::Weight* clause : parts.required) {
      auto scorer = clause->scorer(reader, kBoost);
      if (!scorer) return std::unexpected(scorer.error().to_string());
      required.push_back(std::move(*scorer));
    }
    TypedWords typed(reader, ranking.body, ranking.file_name, ranking.widened_tokens);

    for (const ChunkedFiles::Chunk& chunk : chunks) {
      if (watch.moved()) return false;
      // A chunk outside the filter adds nothing to its file, not even its clause scores.
      if ((*filter)->seek(chunk.doc) != chunk.doc) continue;
      FileMatch& file = files[chunk.file];
      file.filter = (*filter)->score();
      quorlin::Score chunk_score = 0.0F;
      for (size_t i = 0; i < required.size(); ++i) {
        // A clause this chunk misses contributes nothing here; another chunk of the same file may
        // supply it.
        if (required[i]->seek(chunk.doc) != chunk.doc) continue;
        const quorlin::Score score = required[i]->score();
        chunk_score += score;
        if (!file.best[i] || score > *file.best[i]) file.best[i] = score;
      }
      for (size_t token = 0; token < file.typed.size(); ++token) {
        // holds is asked only until some chunk has held the token.
        if (!file.typed[token]) file.typed[token] = typed.holds(token, chunk.doc);
      }
      // The chunk with the highest summed clause score stands for the file, and a tie keeps the
      // earlier chunk. Filter scores take no part in this comparison.
      if (file.doc == quorlin::TERMINATED || chunk_score > file.stand_in_score) {
        file.stand_in_score = chunk_score;
        file.segment_ord = segment_ord;
        file.doc = chunk.doc;
      }
    }
    // Damage is checked once per segment, after all of its chunks; any damaged scorer fails the
    // whole call rather than leaving out files.
    bool damaged = (*filter)->is_corrupted();
    for (const auto& scorer : required) damaged = damaged || scorer->is_corrupted();
    if (auto whole = quorlin::check_not_corrupted(damaged); !whole) return std::unexpected(whole.error().to_string());
    if (auto whole = typed.check(); !whole) return std::unexpected(whole.error().to_string());
  }

  // Example: required clauses A and B. Chunk 1 passes the filter at 0.3 and matches A at 1.5;
  // chunk 2 passes it at 0.5 and matches B at 2.0. The file scores 1.5 + 2.0 + 0.5 = 4.0 and is
  // offered under chunk 2, because 2.0 > 1.5.
  for (const FileMatch& file : files) {
    if (!file.filter || std::any_of(file.best.begin(), file.best.end(), [](const auto& b) { return !b; })) continue;
    quorlin::Score score = 0.0F;
    for (const std::optional<quorlin::Score>& best : file.best) score += *best;
    score += *file.filter;
    // As in the main walk, a NaN score is never offered.
    if (std::isnan(score)) continue;
    const bool typed = std::all_of(file.typed.begin(), file.typed.end(), [](bool held) { return held; });
    heap.offer({score, file.segment_ord, file.doc, typed});
  }
  return true;
}

}  // namespace

// Only the tokens for which reaches_other_words holds are kept as widened tokens to be checked as
// typed.
KeywordRanking keyword_ranking(const IndexFields& fields, const KeywordTokens& keyword) {
  KeywordRanking ranking{.body = fields.body, .file_name = fields.file_name};
  for (const std::string& token : keyword.tokens) {
    if (reaches_other_words(token)) ranking.widened_tokens.push_back(token);
  }
  return ranking;
}

std::expected<std::vector<TopCandidate>, std::string> collect_ranked_hits(
    std::span<const quorlin::SegmentReader> segment_readers, quorlin::Weight& weight, const KeywordRanking& ranking,
    uint64_t k, const GenerationWatch& watch) {
  std::optional<KeywordParts> parts;
  const ChunkedFiles* chunked =
      ranking.chunked_files != nullptr && !ranking.chunked_files->empty() ? ranking.chunked_files.get() : nullptr;
  if (chunked != nullptr) {
    parts = keyword_parts(weight);
    QUORLIN_ASSERT_MSG(parts.has_value(), "a keyword weight matched across chunks has the keyword query's shape");
    std::vector<quorlin::AutomatonWeight*> automata;
    collect_automata(weight, std::nullopt, automata);
    // This is done for automata on every field, before any scorer is built from the weight.
    for (quorlin::AutomatonWeight* automaton : automata) automaton->keep_matching_docs();
  }

  CandidateHeap heap(k);
  for (uint32_t segment_ord = 0; segment_ord < segment_readers.size(); ++segment_ord) {
    if (watch.moved()) return std::vector<TopCandidate>{};
    const quorlin::SegmentReader& reader = segment_readers[segment_ord];
    auto scorer = weight.scorer(reader, kBoost);
    if (!scorer) return std::unexpected(scorer.error().to_string());
    TypedWords typed(reader, ranking.body, ranking.file_name, ranking.widened_tokens);
    // Chunks of files matched as wholes are left to offer_chunked_files.
    const std::span<const ChunkedFiles::Chunk> chunks =
        chunked ? chunked->chunks(segment_ord) : std::span<const ChunkedFiles::Chunk>();
    // The pointer only moves forward, which fits chunks listed in rising doc order against the
    // scorer's rising doc ids.
    size_t next_chunk = 0;
    const std::optional<quorlin::AliveBitSet>& alive = reader.alive_bitset();
    for (quorlin::DocId doc = (*scorer)->doc(); doc != quorlin::TERMINATED; doc = (*scorer)->advance()) {
      if (watch.moved()) return std::vector<TopCandidate>{};
      if (next_chunk < chunks.size()) {
        while (next_chunk < chunks.size() && chunks[next_chunk].doc < doc) ++next_chunk;
        if (next_chunk < chunks.size() && chunks[next_chunk].doc == doc) continue;
      }
      // NaN scores and deleted documents are dropped before the heap is asked.
      const quorlin::Score score = (*scorer)->score();
      if (std::isnan(score)) continue;
      if (alive && alive->is_deleted(doc)) continue;
      // Whether the words are held as typed is asked only of a document
      // that could enter with it.
      TopCandidate candidate{score, segment_ord, doc, true};
      if (!heap.admits(candidate)) continue;
      // Admission depends on the typed flag as well as on the score, so a document that lacks the
      // words as typed is asked again with typed set to false.
      if (!typed.holds_all(doc)) {
        candidate.typed = false;
        if (!heap.admits(candidate)) continue;
      }
      heap.offer(candidate);
    }
    // A damaged block ends the walk early; a short list must not pass for the answer.
    if (auto whole = quorlin::check_not_corrupted(**scorer); !whole) return std::unexpected(whole.error().to_string());
    // Damage that TypedWords met while reading this segment also fails the call.
    if (auto whole = typed.check(); !whole) return std::unexpected(whole.error().to_string());
  }
  // Chunked files are offered only after every segment, so their entries compete in the same heap
  // as all other documents. A moved generation gives an empty list, not a partial one.
  if (chunked) {
    auto offered = offer_chunked_files(segment_readers, *parts, ranking, *chunked, heap, watch);
    if (!offered) return std::unexpected(std::move(offered.error()));
    if (!*offered) return std::vector<TopCandidate>{};
  }
  std::vector<TopCandidate> candidates = std::move(heap).into_entries();
  // The candidates are sorted here, so nothing depends on the order of the heap's entries.
  sort_hits_by_score(candidates);
  return candidates;
}

// Beyond kMaxKeptTermAutomata automata none of them keeps accepted terms, yet all of them are
// still returned.
std::vector<const quorlin::AutomatonWeight*> keep_body_fuzzy_terms(quorlin::Weight& weight, quorlin::Field body) {
  std::vector<quorlin::AutomatonWeight*> automata;
  collect_automata(weight, body, automata);
  if (automata.size() <= kMaxKeptTermAutomata) {
    for (quorlin::AutomatonWeight* automaton : automata) automaton->keep_accepted_terms();
  }
  return {automata.begin(), automata.end()};
}

Result<quorlin::SnippetGenerator> keyword_snippet_generator(const quorlin::Searcher& searcher,
                                                            const quorlin::Query& query, quorlin::Field body) {
  std::vector<const quorlin::FuzzyTermQuery*> fuzzy_queries;
  collect_fuzzy_queries(query, body, fuzzy_queries);
  std::vector<std::unique_ptr<quorlin::AutomatonWeight>> owned;
  std::vector<const quorlin::AutomatonWeight*> automata;
  for (const quorlin::FuzzyTermQuery* fuzzy : fuzzy_queries) {
    // owned holds these automaton weights for as long as the inner call runs.
    owned.push_back(QUORLIN_TRY(fuzzy->automaton_weight()));
    automata.push_back(owned.back().get());
  }
  return keyword_snippet_generator(searcher, query, automata, body);
}

Result<quorlin::SnippetGenerator> keyword_snippet_generator(
    const quorlin::Searcher& searcher, const quorlin::Query& query,
    std::span<const quorlin::AutomatonWeight* const> body_automata, quorlin::Field body) {
  // Terms the query names itself, as the generator would take them: their
  // frequencies stand for the text where an automaton accepts it too.
  std::map<std::string, uint64_t, std::less<>> named;
  quorlin::FieldTermCollector collector(body);
  // Only terms on the body field are collected; a non-text term or one with ill-formed UTF-8 is
  // skipped below.
  query.query_terms([&collector](const quorlin::Term& term, bool needs_positions) { collector(term, needs_positions); });
  for (const quorlin::Term& term : collector.terms()) {
    auto text = term.value().as_str();
    if (!text || !quorlin::is_valid_utf8(*text)) continue;
    // The frequency is taken over the whole searcher, as the generator's frequencies are.
    const uint64_t doc_freq = QUORLIN_TRY(searcher.document_frequency(term));
    // emplace keeps the first frequency when a term is named twice.
    named.emplace(std::string(*text), doc_freq);
  }

  // The fuzzy queries report no terms: the body terms their automata accept
  // in these segments are the words that made the hits.
  AcceptedFrequencies accepted;
  // Without automata no segment is read, and only named terms reach the generator.
  if (!body_automata.empty()) {
    for (const quorlin::SegmentReader& reader : searcher.segment_readers())
      QUORLIN_TRY(accepted.add_segment(reader, body_automata));
  }

  // Both lists are in key order: merged, a named term's own entry wins.
  const std::vector<quorlin::TermDocFrequency> fuzzy = accepted.sorted();
  std::vector<quorlin::TermDocFrequency> terms;
  terms.reserve(fuzzy.size() + named.size());
  auto next_named = named.begin();
  // Example: accepted "fri" and "fry" with named "fry". "fri" is pushed first; before accepted
  // "fry", the named "fry" is pushed, so the accepted entry is skipped and the named frequency
  // wins.
  for (const quorlin::TermDocFrequency& term : fuzzy) {
    for (; next_named != named.end() && next_named->first <= term.text; ++next_named)
      terms.push_back({next_named->first, next_named->second});
    if (terms.empty() || terms.back().text != term.text) terms.push_back(term);
  }
  // Named terms that sort after every accepted term are appended here, keeping the list in key
  // order.
  for (; next_named != named.end(); ++next_named) terms.push_back({next_named->first, next_named->second});
  return quorlin::SnippetGenerator::create_from_doc_frequencies(searcher.index(), body, terms);
}

// Candidates are taken in the order given until limit distinct paths are found. A document with no
// path, or with a path already seen, is skipped and does not count. A moved generation, checked
// before and after, returns an empty list rather than a partial one.
std::expected<std::vector<SearchHit>, std::string> assemble_ranked_hits(const quorlin::Searcher& searcher,
                                                                        const quorlin::Query& query,
                                                                        std::span<const quorlin::AutomatonWeight* const> body_automata,
                                                                        const IndexFields& fields,
                                                                        std::span<const TopCandidate> candidates,
                                                                        uint64_t limit, const GenerationWatch& watch) {
  if (watch.moved()) return std::vector<SearchHit>{};
  auto generator = keyword_snippet_generator(searcher, query, body_automata, fields.body);
  if (!generator) return std::unexpected(generator.error().to_string());
  // kKeywordSnippetChars bounds the length of the fragment the generator returns.
  generator->set_max_num_chars(kKeywordSnippetChars);

  std::vector<SearchHit> hits;
  std::unordered_set<std::string> seen_paths;
  for (const TopCandidate& candidate : candidates) {
    if (hits.size() >= limit || watch.moved()) break;
    auto doc = searcher.doc({candidate.segment_ord, candidate.doc_id});
    if (!doc) return std::unexpected(doc.error().to_string());
    std::optional<SearchHit> hit = hit_from_document(fields.file_name, fields.file_path, *doc);
    // The path is recorded before the snippet is built, so later candidates with the same file are
    // dropped even if this hit's snippet is empty.
    if (!hit || !seen_paths.insert(hit->file_path).second) continue;
    quorlin::Snippet snippet = generator->snippet_from_doc(*doc);
    // The fragment is escaped by to_html; only the markers are ours.
    snippet.set_prefix_postfix("<mark>", "</mark>");
    hit->snippet = snippet.to_html();
    hits.push_back(std::move(*hit));
  }
  if (watch.moved()) return std::vector<SearchHit>{};
  return hits;
}

}  // namespace tarnwick
