#include "tarnwick/search/ranked_hits.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>

#include "quorlin/query/scoring_mode.h"
#include "quorlin/reader/index_reader.h"
#include "search_index_fixture.h"
#include "tarnwick/search/search_query.h"

namespace tarnwick {
namespace {

using testing::kFields;
using testing::SearchIndex;

const std::vector<std::string> kCases = {"/cases"};

// The generator's terms the slow way: the body terms the query names, with
// the searcher's frequencies; then every term an automaton accepts, counted
// once per segment and summed, unless the query names it.
quorlin::SnippetTermScores model_terms(const quorlin::Searcher& searcher, const quorlin::Query& query,
                                       std::span<const quorlin::AutomatonWeight* const> automata) {
  std::map<std::string, uint64_t> doc_freqs;
  query.query_terms([&](const quorlin::Term& term, bool) {
    if (term.field() != kFields.body) return;
    doc_freqs[std::string(*term.value().as_str())] = *searcher.document_frequency(term);
  });
  std::map<std::string, uint64_t> accepted;
  for (const quorlin::SegmentReader& reader : searcher.segment_readers()) {
    std::map<std::string, uint64_t> segment;
    for (const quorlin::AutomatonWeight* automaton : automata) {
      const auto terms = automaton->accepted_terms(reader);
      for (const quorlin::AcceptedTerm& term : **terms) segment[term.key] = term.info.doc_freq;
    }
    for (const auto& [text, doc_freq] : segment) accepted[text] += doc_freq;
  }
  doc_freqs.insert(accepted.begin(), accepted.end());
  quorlin::SnippetTermScores scores;
  for (const auto& [text, doc_freq] : doc_freqs) {
    if (doc_freq > 0) scores.emplace(text, quorlin::snippet_term_score(doc_freq));
  }
  return scores;
}

// The snippet terms read from what the scorers' walks kept must be those a
// walk of every dictionary after the search finds: each accepted body term
// counted once per segment however many keywords accept it, its document
// frequencies added over the segments.
TEST(KeywordSnippetTerms, TermsKeptByTheScorersMatchAFreshWalk) {
  // One segment per list of {path, body}.
  const std::vector<std::vector<std::pair<const char*, const char*>>> segments = {
      {{"/cases/a.txt", "the landlord and the land"}, {"/cases/b.txt", "landlords lands"}},
      {{"/cases/c.txt", "landlord landlrod"}},
      {{"/cases/landmark.txt", "nothing here"}},
  };
  SearchIndex idx;
  for (const auto& files : segments) {
    for (const auto& [path, body] : files) idx.add_file(path, kCases, body);
    idx.commit();
  }

  auto reader = quorlin::IndexReader::open_with_options(
      idx.index(), quorlin::IndexReaderOptions{.reload_policy = quorlin::ReloadPolicy::Manual});
  ASSERT_TRUE(reader.has_value());
  const std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  const GenerationWatch watch{std::make_shared<std::atomic<uint64_t>>(1), 1};

  struct Case {
    const char* query;
    size_t body_automata;
    std::vector<std::pair<std::string, uint64_t>> doc_freqs;  // some of the terms
  };
  const Case cases[] = {
      {"landlord", 1, {{"landlord", 2}, {"landlords", 1}, {"landlrod", 1}}},
      {"land landlord", 2, {{"landlord", 2}, {"land", 1}, {"lands", 1}}},
      {"lanlord here", 2, {{"landlord", 2}, {"here", 1}}},
      {"zzzz", 1, {}},
      {"landlord land here lanlord lands", 5, {{"landlord", 2}, {"land", 1}, {"here", 1}}},  // too many to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::optional<SearchPlan> plan = plan_search(SearchRequest{.query = c.query, .folders = kCases});
    ASSERT_TRUE(plan.has_value());
    auto query = build_keyword_query(searcher->index(), kFields, plan->keywords, plan->folders);
    ASSERT_TRUE(query.has_value());
    auto weight = (*query)->weight(quorlin::ScoringMode::enabled(*searcher));
    ASSERT_TRUE(weight.has_value());
    const std::vector<const quorlin::AutomatonWeight*> automata = keep_body_fuzzy_terms(**weight, kFields.body);
    EXPECT_EQ(automata.size(), c.body_automata);
    auto tokens = keyword_tokens(searcher->index(), kFields, plan->keywords);
    ASSERT_TRUE(tokens.has_value());
    ASSERT_TRUE(
        collect_ranked_hits(searcher->segment_readers(), **weight, keyword_ranking(kFields, *tokens), 100, watch)
            .has_value());

    auto kept = keyword_snippet_generator(*searcher, **query, automata, kFields.body);
    auto fresh = keyword_snippet_generator(*searcher, **query, kFields.body);
    ASSERT_TRUE(kept.has_value() && fresh.has_value());
    EXPECT_EQ(kept->terms_text(), fresh->terms_text());
    EXPECT_EQ(kept->terms_text(), model_terms(*searcher, **query, automata));
    EXPECT_EQ(kept->terms_text().empty(), c.doc_freqs.empty());
    for (const auto& [text, doc_freq] : c.doc_freqs) {
      ASSERT_TRUE(kept->terms_text().contains(text)) << text;
      EXPECT_EQ(kept->terms_text().at(text), quorlin::snippet_term_score(doc_freq)) << text;
    }
  }
}

}  // namespace
}  // namespace tarnwick
