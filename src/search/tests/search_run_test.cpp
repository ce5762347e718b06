#include "tarnwick/search/search_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/query/scoring_mode.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/testing/temp_folder.h"
#include "quorlin/tokenizer/simple_tokenizer.h"
#include "search_index_fixture.h"
#include "tarnwick/core/engine_index.h"
#include "tarnwick/core/folder_registry.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/indexing/index_job.h"
#include "tarnwick/search/query_text.h"
#include "tarnwick/search/search_query.h"

namespace tarnwick {
namespace {

using testing::SearchIndex;
using Paths = std::vector<std::string>;

const std::vector<std::string> kCases = {"/cases"};

class KeywordSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    idx.add_file("/cases/a/lease.txt", {"/cases"}, "The tenant shall pay the rent monthly to the landlord.");
    idx.add_file("/cases/a/contracts.txt", {"/cases"}, "Nothing to see in this text.");
    idx.add_file("/cases/b/notice.txt", {"/cases"}, "Notice of termination, signed by the landlrod & \"agent\".");
    idx.add_file("/other/tenant.txt", {"/other"}, "The tenant of another folder.");
    idx.commit();
  }
  SearchIndex idx;
};

TEST_F(KeywordSearch, MatchesWordsAndWordStartsWithinOneEditInBodyOrFileName) {
  struct Case {
    const char* query;
    Paths expected;  // as a set
  };
  const Case cases[] = {
      {"tenant", {"/cases/a/lease.txt"}},                                // the other folder is not selected
      {"TENANT", {"/cases/a/lease.txt"}},                                // tokens are lower-cased
      {"contract", {"/cases/a/contracts.txt"}},                          // file name, as a word start
      {"landlord", {"/cases/a/lease.txt", "/cases/b/notice.txt"}},       // swapped letters count as one edit
      {"tennant", {"/cases/a/lease.txt"}},                               // one letter too many
      {"termin", {"/cases/b/notice.txt"}},                               // a word start
      {"tenant rent", {"/cases/a/lease.txt"}},                           // every token must match
      {"\"tenant\" \"termination\"", {}},                                // two keywords: still every token
      {"tenant termination", {}},
      {"\\\"", {"/cases/b/notice.txt"}},                                  // only the quote clause
      {"\"", {}},                                                        // no keyword at all
      {"!!!", {"error: Enter a keyword to search."}},
  };
  for (const Case& c : cases) {
    Paths got = idx.paths(c.query, kCases);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.query;
  }
}

TEST_F(KeywordSearch, FolderFilterComparesFolderTextsExactly) {
  EXPECT_EQ(idx.paths("tenant", {"/cases", "/other"}).size(), 2U);
  EXPECT_EQ(idx.paths("tenant", {"/cases", "/cases"}), (Paths{"/cases/a/lease.txt"}));
  EXPECT_EQ(idx.paths("tenant", {"/cases/"}), Paths{});
  EXPECT_EQ(idx.paths("tenant", {"/Cases"}), Paths{});
  EXPECT_EQ(idx.paths("tenant", {}), Paths{});
}

TEST_F(KeywordSearch, HitsCarryFileFolderAndMarkedSnippet) {
  auto hits = idx.search("landlord sign", kCases);
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_EQ(hits->size(), 1U);
  const SearchHit& hit = hits->front();
  EXPECT_EQ(hit.file_name, "notice.txt");
  EXPECT_EQ(hit.file_path, "/cases/b/notice.txt");
  EXPECT_EQ(hit.parent_folder, "/cases/b");
  // The fuzzy matches are marked as the body spells them; the text is
  // escaped, quotes included; the fragment ends with its last word.
  EXPECT_EQ(hit.snippet, "Notice of termination, <mark>signed</mark> by the <mark>landlrod</mark> &amp; &quot;agent");
}

TEST(KeywordRanking, MoreMatchingClausesRankHigherAndEachFileComesOnce) {
  SearchIndex idx;
  // Three chunks of one file all hold the word; the file must come once.
  std::string long_text;
  for (int i = 0; i < 12; ++i) long_text += "lease clause number " + std::to_string(i) + ". ";
  idx.add_file("/cases/chunked.txt", kCases, long_text, 96);
  idx.add_file("/cases/lease.txt", kCases, "the lease");  // body and file name
  idx.add_file("/cases/plain.txt", kCases, "a lease");
  idx.commit();
  const Paths all = idx.paths("lease", kCases);
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all.front(), "/cases/lease.txt");

  EXPECT_EQ(idx.paths("lease", kCases, false, 1), (Paths{"/cases/lease.txt"}));
  EXPECT_EQ(idx.paths("lease", kCases, false, 2).size(), 2U);
}

TEST(KeywordRanking, TheTypedWordRanksAboveTyposAndWordStarts) {
  SearchIndex idx;
  // Indexed first, so that equal scores would list these before the others.
  idx.add_file("/cases/a.txt", kCases, "the residential area");       // a word start one edit away
  idx.add_file("/cases/b.txt", kCases, "presidents of the clubs");    // a word start
  idx.add_file("/cases/c.txt", kCases, "prseident of the board");     // a typo
  idx.add_file("/cases/d.txt", kCases, "the president spoke today");
  idx.add_file("/cases/e.txt", kCases, "president president president");
  idx.commit();
  const Paths ranked = idx.paths("president", kCases);
  ASSERT_EQ(ranked.size(), 5U);
  EXPECT_EQ(Paths(ranked.begin(), ranked.begin() + 2), (Paths{"/cases/e.txt", "/cases/d.txt"}));
  Paths rest(ranked.begin() + 2, ranked.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (Paths{"/cases/a.txt", "/cases/b.txt", "/cases/c.txt"}));
  // Snippets still mark every word the typo allowance accepted.
  auto hits = idx.search("president", kCases);
  ASSERT_TRUE(hits.has_value());
  for (const SearchHit& hit : *hits) EXPECT_NE(hit.snippet.find("<mark>"), std::string::npos) << hit.file_path;
}

// Whatever typing errors and longer words add to a document's score, one
// that holds every keyword as typed, in its text or its file name, ranks
// above every one that needs them; each group keeps its order by score.
TEST(KeywordRanking, DocumentsHoldingEveryWordAsTypedComeFirst) {
  struct File {
    std::string path, text;
    size_t window = kChunkWindow;
  };
  struct Case {
    const char* query;
    std::vector<File> files;
    Paths typed;  // in order, first
    Paths rest;   // as a set
  };
  std::string timeline = "Case timeline.";
  for (int i = 0; i < 30; ++i) timeline += " On day " + std::to_string(i) + " the parties exchanged letters.";
  timeline += " Acme signed the lease.";
  const Case cases[] = {
      // "ame", one edit from "acme", starts "amendment" in the name and the text.
      {"acme",
       {{"/cases/Lease Amendment No. 1.txt", "The amendment changes the rent of the lease."},
        {"/cases/notes.txt", "acme acme acme"},
        {"/cases/Case Timeline.md", timeline}},
       {"/cases/notes.txt", "/cases/Case Timeline.md"},
       {"/cases/Lease Amendment No. 1.txt"}},
      {"hold",
       {{"/cases/told.txt", "as I told you"},
        {"/cases/holdover holdings.txt", "holdover tenancy"},
        {"/cases/hold harmless.txt", "indemnity clause"},  // as typed in the name alone
        {"/cases/Deposition of Smith.txt", "Q. Did you hold the keys? A. Yes."}},
       {"/cases/Deposition of Smith.txt", "/cases/hold harmless.txt"},
       {"/cases/holdover holdings.txt", "/cases/told.txt"}},
      {"notice\"cure",
       {{"/cases/notices cured.txt", "notices cured"}, {"/cases/letter.txt", "We give notice to cure the default."}},
       {"/cases/letter.txt"},
       {"/cases/notices cured.txt"}},
      // Each word as typed in another chunk of a long file.
      {"okaforword indemnityword",
       {{"/cases/okaforwords indemnitywords.txt", "okaforwords indemnitywords"},
        {"/cases/transcript.txt",
         "okaforword opened. The witness answered the question at length. Then indemnityword closed.", 32}},
       {"/cases/transcript.txt"},
       {"/cases/okaforwords indemnitywords.txt"}},
  };
  for (const Case& c : cases) {
    SearchIndex idx;
    for (const File& file : c.files) idx.add_file(file.path, kCases, file.text, file.window);
    idx.commit();
    const Paths got = idx.paths(c.query, kCases);
    ASSERT_EQ(got.size(), c.typed.size() + c.rest.size()) << c.query;
    EXPECT_EQ(Paths(got.begin(), got.begin() + static_cast<ptrdiff_t>(c.typed.size())), c.typed) << c.query;
    Paths rest(got.begin() + static_cast<ptrdiff_t>(c.typed.size()), got.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, c.rest) << c.query;
  }
}

// A text over the chunk window is indexed in chunks (here of 64 bytes); a
// file matches when its chunks together hold every keyword.
class KeywordsAcrossChunks : public ::testing::Test {
 protected:
  static constexpr size_t kWindow = 64;

  // `first` in the first chunk, `middle` in a middle one, `last` in the last.
  static std::string long_text(std::string_view first, std::string_view last, std::string_view middle = "") {
    std::string text = std::string(first) + " opened the hearing.";
    for (int i = 0; i < 6; ++i) text += (i == 3 ? std::string(middle) : "") + " The witness answered the question.";
    return text + " Then " + std::string(last) + " closed it.";
  }

  void SetUp() override {
    idx.add_file("/cases/transcript.txt", kCases, long_text("okaforword", "indemnityword", " \"Yes.\""), kWindow);
    idx.add_file("/cases/both.txt", kCases, "okaforword and indemnityword");
    idx.add_file("/cases/first only.txt", kCases, long_text("okaforword", "nothing"), kWindow);
    idx.add_file("/other/transcript.txt", {"/other"}, long_text("okaforword", "indemnityword"), kWindow);
    idx.add_file("/cases/deleted.txt", kCases, long_text("okaforword", "indemnityword"), kWindow);
    idx.add_file("/cases/changed.txt", kCases, long_text("okaforword", "indemnityword"), kWindow);
    // The writer's budget ran out inside this file: two segments hold it.
    idx.add_file("/cases/split.txt", kCases, long_text("alphaword", "betaword"), kWindow, 2);
    idx.commit();
    idx.delete_file("/cases/deleted.txt");
    idx.delete_file("/cases/changed.txt");
    idx.add_file("/cases/changed.txt", kCases, "okaforword only now");
    idx.commit();
  }
  SearchIndex idx;
};

TEST_F(KeywordsAcrossChunks, AFileMatchesWhenItsChunksTogetherHoldEveryKeyword) {
  struct Case {
    const char* query;
    std::vector<std::string> folders;
    Paths expected;  // as a set
  };
  const Case cases[] = {
      {"okaforword\"indemnityword", kCases, {"/cases/both.txt", "/cases/transcript.txt"}},
      {"okaforword indemnityword", kCases, {"/cases/both.txt", "/cases/transcript.txt"}},
      {"indemnityword okaforword", kCases, {"/cases/both.txt", "/cases/transcript.txt"}},
      {"okaforwrd indemnitywrd", kCases, {"/cases/both.txt", "/cases/transcript.txt"}},  // typing errors
      {"okaforword indemnityword witness", kCases, {"/cases/transcript.txt"}},
      {"okaforword\"\\\"", kCases, {"/cases/transcript.txt"}},  // the quote is in a middle chunk
      {"okaforword nothing", kCases, {"/cases/first only.txt"}},
      {"okaforword",
       kCases,
       {"/cases/both.txt", "/cases/changed.txt", "/cases/first only.txt", "/cases/transcript.txt"}},
      {"alphaword betaword", kCases, {"/cases/split.txt"}},
      {"okaforword indemnityword", {"/other"}, {"/other/transcript.txt"}},
      {"okaforword indemnityword absentword", kCases, {}},
  };
  for (const Case& c : cases) {
    Paths got = idx.paths(c.query, c.folders);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.query;
  }
}

TEST_F(KeywordsAcrossChunks, AFileMatchedAcrossChunksComesOnceWithASnippetOfOneChunk) {
  auto hits = idx.search("okaforword indemnityword", kCases);
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_EQ(hits->size(), 2U);
  for (const SearchHit& hit : *hits) {
    EXPECT_NE(hit.snippet.find("<mark>"), std::string::npos) << hit.file_path << ": " << hit.snippet;
    EXPECT_LE(hit.snippet.size(), kWindow + 2 * std::string_view("<mark></mark>").size()) << hit.snippet;
  }
  EXPECT_EQ(idx.paths("okaforword indemnityword", kCases, false, 1).size(), 1U);
}

// The documents `query` matches over every segment, scores aside.
std::set<std::pair<uint32_t, quorlin::DocId>> matching_docs(const quorlin::Index& index, const quorlin::Query& query) {
  auto reader = quorlin::IndexReader::open(index);
  EXPECT_TRUE(reader.has_value());
  std::shared_ptr<const quorlin::Searcher> searcher = reader->searcher();
  auto weight = query.weight(quorlin::ScoringMode::enabled(*searcher));
  EXPECT_TRUE(weight.has_value());
  std::set<std::pair<uint32_t, quorlin::DocId>> docs;
  const auto& segments = searcher->segment_readers();
  for (uint32_t ord = 0; ord < segments.size(); ++ord) {
    auto scorer = (*weight)->scorer(segments[ord], 1.0F);
    EXPECT_TRUE(scorer.has_value());
    for (quorlin::DocId doc = (*scorer)->doc(); doc != quorlin::TERMINATED; doc = (*scorer)->advance())
      docs.emplace(ord, doc);
  }
  return docs;
}

TEST(KeywordRanking, RankingAddsNoMatchToTheFuzzyQuery) {
  SearchIndex idx;
  const char* const texts[] = {"the residential area", "presidents of the clubs", "prseident of the board",
                               "the president spoke", "lease lessee leased", "a tenant and a landlord",
                               "tenancy terms", "unrelated words only"};
  int n = 0;
  for (const char* text : texts) idx.add_file(fmt::format("/cases/f{}.txt", n++), kCases, text);
  idx.commit();
  idx.add_file("/cases/president.txt", kCases, "nothing here");
  idx.add_file("/cases/leases.txt", kCases, "tenant");
  idx.commit();

  // The keyword query as it was before ranking: fuzzy clauses only.
  auto fuzzy_only = [&](const std::vector<std::string>& tokens) {
    std::vector<quorlin::BooleanQuery::Clause> inner;
    for (const std::string& token : tokens) {
      std::vector<quorlin::BooleanQuery::Clause> either;
      for (quorlin::Field field : {testing::kFields.body, testing::kFields.file_name})
        either.emplace_back(quorlin::Occur::Should,
                            quorlin::FuzzyTermQuery::new_prefix(quorlin::Term::from_field_text(field, token), 1, true));
      inner.emplace_back(quorlin::Occur::Must, std::make_unique<quorlin::BooleanQuery>(std::move(either)));
    }
    std::vector<quorlin::BooleanQuery::Clause> outer;
    outer.emplace_back(quorlin::Occur::Must, std::make_unique<quorlin::BooleanQuery>(std::move(inner)));
    outer.emplace_back(quorlin::Occur::Must, folder_filter_query(testing::kFields.root, kCases));
    return quorlin::BooleanQuery(std::move(outer));
  };
  const std::vector<std::vector<std::string>> token_lists = {
      {"president"}, {"lease"}, {"tenant"}, {"tenant", "landlord"}, {"lease", "tenant"}, {"terms"}, {"nothing"}};
  for (const auto& tokens : token_lists) {
    auto ranked = build_keyword_query(idx.index(), testing::kFields, tokens, kCases);
    ASSERT_TRUE(ranked.has_value()) << ranked.error();
    const auto expected = matching_docs(idx.index(), fuzzy_only(tokens));
    EXPECT_FALSE(expected.empty()) << tokens.front();
    EXPECT_EQ(matching_docs(idx.index(), **ranked), expected) << tokens.front();
  }
}

TEST(KeywordTokens, ShortAndNumericTokensMatchWholeTermsOnly) {
  SearchIndex idx;
  idx.add_file("/cases/rule.txt", kCases, "Rule 12(b)(6) motion filed 2019");
  idx.add_file("/cases/exhibit.txt", kCases, "Exhibit 15 of March, page 45368");
  idx.add_file("/cases/lease.txt", kCases, "a lease");
  idx.add_file("/cases/draft.txt", kCases, "\xC3\xA9" "bauche du bail");  // "ébauche"
  idx.add_file("/cases/12.txt", kCases, "numbered file");
  idx.commit();
  struct Case {
    const char* query;
    Paths expected;  // as a set
  };
  const Case cases[] = {
      {"12", {"/cases/12.txt", "/cases/rule.txt"}},  // not "15" or "2019"; file names too
      {"15", {"/cases/exhibit.txt"}},
      {"45368", {"/cases/exhibit.txt"}},
      {"4536", {}},                                 // digits: no word start
      {"45369", {}},                                // digits: no typo
      {"a", {"/cases/lease.txt"}},                  // one character
      {"b", {"/cases/rule.txt"}},
      {"ma", {}},                                   // two characters: not "march", "motion"
      {"\xC3\xA9" "b", {}},                         // two characters in three bytes: not "ébauche"
      {"mar", {"/cases/exhibit.txt"}},              // three: a word start, as before
      {"exhibt", {"/cases/exhibit.txt"}},           // and one typo
      {"motion 12", {"/cases/rule.txt"}},
  };
  for (const Case& c : cases) {
    Paths got = idx.paths(c.query, kCases);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.query;
  }
  // Only the typed number is marked, not the words one edit from it.
  auto hits = idx.search("12 motion", kCases);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().snippet, "Rule <mark>12</mark>(b)(6) <mark>motion</mark> filed 2019");
}

TEST(QueryLimits, LongQueriesAreRefusedAtTheirBoundary) {
  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, "w1 w2 w3");
  idx.commit();
  // Tokens are counted as the analyzer makes them: "w1-w2" is two.
  auto words = [](size_t count, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += fmt::format("{}w{}", i == 0 ? "" : separator, i % 9 + 1);
    return text;
  };
  const std::string too_long_query = "error: " + std::string(kQueryTooLongText);
  const std::string too_long_passage = "error: " + std::string(kPassageTooLongText);
  struct Case {
    std::string name;
    std::string query;
    bool exact;
    bool refused;
  };
  const Case cases[] = {
      {"64 keywords", words(64, " "), false, false},
      {"65 keywords", words(65, " "), false, true},
      {"65 in two keywords", words(30, "-") + "\"" + words(35, " , "), false, true},
      {"64 with punctuation", words(64, " !? ") + " ... ", false, false},
      {"a pasted page", words(200'000, " "), false, true},
      {"1000 words", words(1000, " "), true, false},
      {"1001 words", words(1001, "-"), true, true},
      {"a pasted book", words(500'000, "\n"), true, true},
  };
  for (const Case& c : cases) {
    const Paths got = idx.paths(c.query, kCases, c.exact);
    if (c.refused) {
      EXPECT_EQ(got, Paths{c.exact ? too_long_passage : too_long_query}) << c.name;
    } else {
      EXPECT_TRUE(got.empty() || !got.front().starts_with("error")) << c.name << ": " << got.front();
    }
  }
}

// The analyzer drops words of 40 bytes or more; a query that holds one would
// answer as if it were not there.
TEST(QueryLimits, WordsTheIndexLeavesOutAreRefused) {
  SearchIndex idx;
  idx.add_file("/cases/lease.txt", kCases, "the lease " + std::string(45, 'q') + " " + std::string(39, 'x'));
  idx.commit();
  const std::string refused =
      "error: Words of 40 bytes or more (40 letters, fewer with accented letters) are not indexed; such a word is "
      "found only by exact match.";
  std::string two_byte_word;
  for (int i = 0; i < 20; ++i) two_byte_word += "\xC3\xA9";  // 20 letters, 40 bytes
  struct Case {
    std::string query;
    Paths expected;
  };
  const Case cases[] = {
      {std::string(60, 'q') + "\"lease", {refused}},
      {"lease " + std::string(40, 'q'), {refused}},
      {"lease-" + two_byte_word, {refused}},
      {std::string(40, 'q'), {refused}},
      {std::string(39, 'x') + "\"lease", {"/cases/lease.txt"}},
      {"lease \xC3\xA9" + std::string(37, 'z'), {}},  // 39 bytes: searched for
  };
  for (const Case& c : cases) EXPECT_EQ(idx.paths(c.query, kCases), c.expected) << c.query;
  // An exact passage is confirmed in the stored text: its long words count there.
  EXPECT_EQ(idx.paths("lease " + std::string(45, 'q'), kCases, true), Paths{"/cases/lease.txt"});
}

TEST(KeywordRanking, LimitCapsTheHitsAndDefaultsToTwentyFive) {
  SearchIndex idx;
  for (int i = 0; i < 30; ++i) idx.add_file("/cases/f" + std::to_string(i) + ".txt", kCases, "estate");
  idx.commit();
  EXPECT_EQ(idx.paths("estate", kCases, false, 10).size(), 10U);
  EXPECT_EQ(idx.paths("estate", kCases, false, 1000).size(), 30U);
  SearchRequest request{.query = "estate", .folders = kCases};
  std::optional<SearchPlan> plan = plan_search(request);
  ASSERT_TRUE(plan.has_value());
  auto hits = search_index(idx.index(), testing::kFields, *plan, GenerationWatch{idx.generation(), 7});
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ(hits->size(), 25U);
}

// Long files stored in more chunks than a search keeps candidates, ranking
// above short memos (their names hold the word too): each takes one place
// all the same, so the hits are `limit` distinct files, the long ones first,
// with one keyword or two, ranked or exact.
TEST(LongFiles, EachTakesOnePlaceAmongTheHits) {
  struct Case {
    size_t long_files;
    size_t phrases;  // in each long file: 19 bytes, in chunks of 64
    size_t memos;
    uint64_t limit;
  };
  const Case cases[] = {{3, 35, 10, 5}, {8, 55, 30, 25}, {4, 140, 110, 100}};
  for (const Case& c : cases) {
    SearchIndex idx;
    std::string transcript;
    for (size_t i = 0; i < c.phrases; ++i) transcript += "government replied ";
    for (size_t i = 0; i < c.long_files; ++i)
      idx.add_file(fmt::format("/cases/Government hearing {}.txt", i), kCases, transcript, 64);
    for (size_t i = 0; i < c.memos; ++i)
      idx.add_file(fmt::format("/cases/memo {}.txt", i), kCases, "The government replied.");
    idx.commit();
    for (const char* query : {"government", "government replied"}) {
      for (const bool exact : {false, true}) {
        SCOPED_TRACE(fmt::format("{} long files, limit {}, {}{}", c.long_files, c.limit, query,
                                 exact ? ", exact" : ""));
        const Paths got = idx.paths(query, kCases, exact, c.limit);
        ASSERT_EQ(got.size(), c.limit);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), got.size());
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_EQ(got[i].starts_with("/cases/Government"), i < c.long_files) << i;
      }
    }
  }
}

TEST(SearchAcrossSegments, DeletedDocumentsNeverComeBack) {
  SearchIndex idx;
  idx.add_file("/cases/old.txt", kCases, "probate estate");
  idx.add_file("/cases/kept.txt", kCases, "estate planning");
  idx.commit();
  idx.add_file("/cases/new.txt", kCases, "estate sale");
  idx.delete_file("/cases/old.txt");
  idx.commit();
  Paths keyword = idx.paths("estate", kCases);
  std::sort(keyword.begin(), keyword.end());
  EXPECT_EQ(keyword, (Paths{"/cases/kept.txt", "/cases/new.txt"}));
  EXPECT_EQ(idx.paths("estate", kCases, true), (Paths{"/cases/kept.txt", "/cases/new.txt"}));
}

// The opened index hands out its last searcher again only while no commit
// has added, merged or deleted anything since.
TEST(KeptSearcher, EveryCommitIsSeenByTheNextSearch) {
  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, "estate plan");
  idx.commit();
  EngineIndex engine(idx.index());
  auto paths = [&](const std::shared_ptr<const quorlin::Searcher>& searcher) {
    const auto plan = plan_search(SearchRequest{.query = "estate", .folders = kCases});
    auto hits = search_index(*searcher, testing::kFields, *plan, GenerationWatch{idx.generation(), 7});
    Paths out;
    for (const SearchHit& hit : hits.value()) out.push_back(hit.file_path);
    std::ranges::sort(out);
    return out;
  };
  auto first = engine.searcher();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(engine.searcher().value(), *first);
  EXPECT_EQ(paths(*first), Paths{"/cases/a.txt"});

  idx.add_file("/cases/b.txt", kCases, "estate tax");
  idx.commit();
  const auto added = engine.searcher().value();
  EXPECT_NE(added, *first);
  EXPECT_EQ(paths(added), (Paths{"/cases/a.txt", "/cases/b.txt"}));

  idx.delete_file("/cases/a.txt");  // a delete alone: same segments, new deletes
  idx.commit();
  const auto deleted = engine.searcher().value();
  EXPECT_NE(deleted, added);
  EXPECT_EQ(paths(deleted), Paths{"/cases/b.txt"});

  // A damaged list is an error, not the kept searcher; mended, it lists the same segments.
  const quorlin::ManagedDirectory& files = idx.index().directory();
  const std::vector<uint8_t> meta = files.atomic_read(quorlin::kMetaFilepath).value();
  ASSERT_TRUE(files.atomic_write(quorlin::kMetaFilepath, std::vector<uint8_t>(meta.size(), '{')).has_value());
  EXPECT_FALSE(engine.searcher().has_value());
  ASSERT_TRUE(files.atomic_write(quorlin::kMetaFilepath, meta).has_value());
  EXPECT_EQ(engine.searcher().value(), deleted);

  engine.drop_searcher();
  EXPECT_NE(engine.searcher().value(), deleted);
}

TEST(SearchAcrossSegments, EmptyIndexAndMovedGenerationGiveNothing) {
  SearchIndex empty;
  EXPECT_EQ(empty.paths("estate", kCases), Paths{});
  EXPECT_EQ(empty.paths("estate", kCases, true), Paths{});

  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, "estate");
  idx.commit();
  for (bool exact : {false, true}) {
    SearchRequest request{.query = "estate", .folders = kCases, .exact = exact};
    std::optional<SearchPlan> plan = plan_search(request);
    ASSERT_TRUE(plan.has_value());
    auto hits = search_index(idx.index(), testing::kFields, *plan, GenerationWatch{idx.generation(), 6});
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty()) << exact;
  }
}

class ExactSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    idx.add_file("/cases/crlf.txt", kCases, "First line of the lease\r\nsecond line, \"quoted\".");
    idx.add_file("/cases/lone-cr.txt", kCases, "Another lease\rsecond line here");
    idx.add_file("/cases/Notice of Appeal.txt", kCases, "Body without the title.");
    idx.add_file("/cases/both notice.txt", kCases, "the notice is here");
    idx.commit();
  }
  SearchIndex idx;
};

TEST_F(ExactSearch, ConfirmsThePassageInTheStoredText) {
  struct Case {
    const char* passage;
    Paths expected;  // index order
  };
  const Case cases[] = {
      {"lease\nsecond line", {"/cases/crlf.txt", "/cases/lone-cr.txt"}},
      {"lease\r\nsecond line", {"/cases/crlf.txt", "/cases/lone-cr.txt"}},
      {"Lease\nsecond", {}},  // case must match
      {"\"quoted\"", {"/cases/crlf.txt"}},
      {"Notice of Appeal", {"/cases/Notice of Appeal.txt"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(idx.paths(c.passage, kCases, true), c.expected) << c.passage;
}

TEST_F(ExactSearch, SnippetComesFromTheBodyOrElseTheFileName) {
  auto hits = idx.search("notice", kCases, true);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().snippet, "the <mark>notice</mark> is here");

  hits = idx.search("Appeal", kCases, true);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().snippet, "Notice of <mark>Appeal</mark>.txt");

  hits = idx.search("lease\nsecond", kCases, true, 1);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().snippet, "First line of the <mark>lease second</mark> line, \"quoted\".");
}

// The index's words let "he" through wherever it stands alone somewhere in
// a document; the stored text decides where the passage stands.
TEST(ExactPassages, BeginAndEndOnWholeWordsOfTheTextOrName) {
  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, "She agreed to pay the rent in full. Later he left the house.");
  idx.add_file("/cases/b.txt", kCases, "The court found that he agreed to pay the rent in full.");
  idx.add_file("/cases/c.txt", kCases, "She agreed to pay the rent. Then he agreed to pay the rent.");
  idx.add_file("/cases/he said.txt", kCases, "She said so.");
  idx.commit();
  struct Case {
    std::string passage;
    std::vector<std::pair<std::string, std::string>> expected;  // path, snippet
  };
  const Case cases[] = {
      {"he agreed to pay the rent",
       {{"/cases/b.txt", "The court found that <mark>he agreed to pay the rent</mark> in full."},
        {"/cases/c.txt", "She agreed to pay the rent. Then <mark>he agreed to pay the rent</mark>."}}},
      {"he said", {{"/cases/he said.txt", "<mark>he said</mark>.txt"}}},
  };
  for (const Case& c : cases) {
    auto hits = idx.search(c.passage, kCases, true);
    ASSERT_TRUE(hits.has_value()) << hits.error();
    std::vector<std::pair<std::string, std::string>> got;
    for (const SearchHit& hit : *hits) got.emplace_back(hit.file_path, hit.snippet);
    EXPECT_EQ(got, c.expected) << c.passage;
  }
}

TEST(ExactChunks, AFileIsReportedOnceWithTheFirstChunkThatHoldsThePassage) {
  SearchIndex idx;
  const std::string text =
      "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu closing words nu xi omicron pi rho "
      "sigma closing words tau";
  idx.add_file("/cases/long.txt", kCases, text, 40);
  idx.add_file("/cases/short.txt", kCases, "closing words");
  idx.commit();
  auto hits = idx.search("closing words", kCases, true);
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_EQ(hits->size(), 2U);
  EXPECT_EQ(hits->front().file_path, "/cases/long.txt");
  // Not the first chunk (it lacks the passage), and the first occurrence.
  EXPECT_EQ(hits->front().snippet.find("alpha"), std::string::npos);
  EXPECT_NE(hits->front().snippet.find("<mark>closing words</mark> nu"), std::string::npos);
  EXPECT_EQ(hits->back().snippet, "<mark>closing words</mark>");
}

// Whether `passage` stands in `text` at a place that cuts no token of the
// tokenizer: no token begins before either edge of the place and ends after it.
bool holds_on_token_edges(std::string_view text, std::string_view passage) {
  std::vector<std::pair<size_t, size_t>> tokens;
  quorlin::Token token;
  for (quorlin::SimpleTokenStream stream(text, token); stream.advance();)
    tokens.emplace_back(stream.token().offset_from, stream.token().offset_to);
  auto cuts = [&](size_t at) {
    return std::ranges::any_of(tokens, [&](auto t) { return t.first < at && at < t.second; });
  };
  for (size_t pos = text.find(passage); pos != std::string_view::npos; pos = text.find(passage, pos + 1))
    if (!cuts(pos) && !cuts(pos + passage.size())) return true;
  return false;
}

// Candidates whose word positions cannot hold the passage are passed over
// before their text is read; no file whose text or name holds the passage
// may be lost that way.
TEST(ExactPositions, NoFileHoldingThePassageIsPassedOver) {
  const std::string long_word(50, 'q');  // past the analyzer's longest token: it leaves a gap in positions
  struct File {
    std::string path, text;
  };
  const std::vector<File> first_segment = {
      {"/cases/agreement.txt", "This agreement of the lease binds the tenant.\r\nSigned on the first day."},
      {"/cases/scrambled.txt", "the lease of agreement binds tenant the this"},
      {"/cases/code.txt", "The code " + long_word + " was entered in the register and the code was kept."},
      {"/cases/repeat.txt", "the cat and the cat and the dog"},
      {"/cases/minutes of the board meeting.txt", "Nothing else here."},
      // The query asks for every word of the passage: the end parts are words here too.
      {"/cases/parts.txt", "The subagreement of the lease binds. ubagreement bin"},
  };
  const std::vector<File> second_segment = {
      {"/cases/accents.txt", "Le bail signé à Zürich, daß die Miete über 500 € liegt."},
      {"/cases/terms.txt", "terms: (a) rent; (b) deposit -- and (c) fees, the cat and the dog"},
  };
  SearchIndex idx;
  for (const File& file : first_segment) idx.add_file(file.path, kCases, file.text);
  idx.commit();
  for (const File& file : second_segment) idx.add_file(file.path, kCases, file.text);
  idx.commit();

  const std::vector<std::string> passages = {
      "agreement of the lease binds",
      "ubagreement of the lease bin",  // both ends inside longer words
      "of the lease binds the",
      "lease of agreement",
      "lease binds the tenant.\nSigned on the",
      "the tenant. Signed",
      "The code " + long_word + " was entered in",
      "The code " + long_word.substr(0, 45),  // a piece of a word the index leaves out
      "and the cat and the dog",
      "cat and the cat",
      "the cat and the dog",
      "signé à Zürich, daß die",
      "(a) rent; (b) deposit",
      "a) rent",
      "he cat and the cat",
      "and the do",
      "ode " + long_word,
      "rent; (b) deposit -- and (c)",
      "minutes of the board meeting",
      "of the board",
      "the board of",
  };
  auto words = [&](std::string_view text) {
    auto tokens = tokenize_field_text(idx.index(), testing::kFields.body, text);
    return tokens ? std::set<std::string>(tokens->begin(), tokens->end()) : std::set<std::string>{};
  };
  for (const std::string& passage : passages) {
    // What the query without positions finds: files holding every word of
    // the passage, in their text or name, whose text or name holds it whole.
    Paths expected;
    for (const auto* files : {&first_segment, &second_segment}) {
      for (const File& file : *files) {
        const std::string name = file.path.substr(file.path.rfind('/') + 1);
        std::set<std::string> held = words(file.text);
        held.merge(words(name));
        const bool has_words = std::ranges::includes(held, words(passage));
        if (has_words && (holds_on_token_edges(normalize_newlines(file.text), passage) ||
                          holds_on_token_edges(name, passage)))
          expected.push_back(file.path);
      }
    }
    EXPECT_EQ(idx.paths(passage, kCases, true), expected) << passage;
  }
}

// A long text is cut between words, so the piece of a word at a chunk's
// edge is no word of the index: neither an exact passage nor a keyword as
// typed finds it. The fixture's chunks of kChunkWindow bytes overlap by 16:
// a cut at the mark would end the first chunk with "saltmarsh", and the
// next chunk would begin 16 bytes before the mark, with "fathered".
TEST(ExactChunks, NoChunkEdgeCutsAWord) {
  struct Case {
    std::string word;
    size_t at;
    std::string piece;
    Paths keyword;  // what the piece finds as a keyword
  };
  const Case cases[] = {
      // Both hold only the longer word: neither ranks as holding the word as typed.
      {"saltmarshes", kChunkWindow - 9, "saltmarsh", {"/cases/notes.txt", "/cases/transcript.txt"}},
      {"grandfathered", kChunkWindow - 16 - 5, "fathered", {}},
  };
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < 1'100'000) text += "the tide came in over the flats ";
    text.replace(c.at - 1, c.word.size() + 2, " " + c.word + " ");
    SearchIndex idx;
    idx.add_file("/cases/notes.txt", kCases, "saltmarshes and grandfathered rights");
    idx.add_file("/cases/transcript.txt", kCases, text);
    idx.commit();
    EXPECT_EQ(idx.paths(c.piece, kCases, true), Paths{}) << c.piece;
    EXPECT_EQ(idx.paths(c.word, kCases, true), (Paths{"/cases/notes.txt", "/cases/transcript.txt"})) << c.word;
    EXPECT_EQ(idx.paths(c.piece, kCases), c.keyword) << c.piece;
  }
}

TEST(ExactChunks, APassageWithoutTokensListsEveryChunkWithIt) {
  SearchIndex idx;
  idx.add_file("/cases/a.txt", kCases, "one two");
  idx.add_file("/cases/b.txt", kCases, "single");
  idx.add_file("/cases/c.txt", kCases, "three four");
  idx.commit();
  EXPECT_EQ(idx.paths(" ", kCases, true), (Paths{"/cases/a.txt", "/cases/c.txt"}));
  EXPECT_EQ(idx.paths(" ", kCases, true, 1), (Paths{"/cases/a.txt"}));
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(Runtime& runtime) : AppHandle(runtime, WorkServices{}) {}
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + payload);
    }
    if (on_emit) on_emit(name);
    return {};
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  std::expected<void, std::string> open_path(const std::string&) override { return {}; }
  std::optional<std::string> app_data_dir() const override { return std::nullopt; }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Called after each event; set before the app is used.
  std::function<void(std::string_view name)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class RunSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    idx.add_file("/cases/lease.txt", kCases, "the tenant pays rent");
    idx.commit();
    state = std::make_shared<AppState>("indexed-folders.json", testing::kFields,
                                       std::make_shared<EngineIndex>(idx.index()), kCases, false);
    app->states().manage(state);
  }

  // A request that is the newest one, as search_documents makes it.
  SearchRequest request(std::string query, std::vector<std::string> folders = kCases,
                        std::optional<uint64_t> limit = std::nullopt, bool exact = false) {
    const uint64_t noted = state->search_generation->fetch_add(1) + 1;
    return SearchRequest{std::move(query), std::move(folders), limit, exact, state->search_generation, noted};
  }

  SearchIndex idx;
  Runtime runtime;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>(runtime);
  std::shared_ptr<AppState> state;
};

TEST_F(RunSearch, FindsHitsAndAnnouncesTheWork) {
  auto hits = run_search(app, request("tenant"));
  ASSERT_TRUE(hits.has_value()) << hits.error();
  ASSERT_EQ(hits->size(), 1U);
  EXPECT_EQ(hits->front().snippet, "the <mark>tenant</mark> pays rent");
  EXPECT_EQ(app->events(), (std::vector<std::string>{"work-started true"}));
}

TEST_F(RunSearch, AnswersEmptyBeforeTheIndexWhenNothingCanMatch) {
  SearchRequest stale = request("tenant");
  (void)request("tenant");  // a newer search
  EXPECT_EQ(run_search(app, std::move(stale)), std::vector<SearchHit>{});
  EXPECT_TRUE(app->events().empty());

  // The engine lock is held: none of these may wait for it.
  auto engine = state->engine.lock();
  ASSERT_TRUE(engine.has_value());
  struct Case {
    std::string query;
    std::vector<std::string> folders;
    std::optional<uint64_t> limit;
    bool exact;
  };
  const Case cases[] = {{"tenant", {}, std::nullopt, false},
                        {"tenant", kCases, 0, false},
                        {"\" \"  \"", kCases, std::nullopt, false},
                        {"", kCases, 5, true}};
  for (const Case& c : cases) {
    auto answer = std::async(std::launch::async, [&, r = request(c.query, c.folders, c.limit, c.exact)] {
      return run_search(app, r);
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.query;
    EXPECT_EQ(answer.get(), std::vector<SearchHit>{}) << c.query;
  }
  EXPECT_EQ(app->events().size(), std::size(cases));
}

TEST_F(RunSearch, ASearchQueuedBehindTheWorkLockGivesWayToANewerOne) {
  auto work = state->work_lock.lock();
  ASSERT_TRUE(work.has_value());
  auto answer = std::async(std::launch::async, [this, r = request("tenant")] { return run_search(app, r); });
  while (app->events().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)request("tenant");
  { auto released = std::move(*work); }
  EXPECT_EQ(answer.get(), std::vector<SearchHit>{});
}

TEST_F(RunSearch, APoisonedLockIsReportedAsText) {
  try {
    auto engine = state->engine.lock();
    quorlin::panic("a task failed inside");
  } catch (const quorlin::Panic&) {
  }
  EXPECT_EQ(run_search(app, request("tenant")), std::unexpected(std::string(kPoisonedLockText)));
  EXPECT_EQ(run_search(app, request("\"")), std::vector<SearchHit>{});  // the engine lock is not needed
}

// Sets the failure of every search for one scope.
class SearchFailure {
 public:
  explicit SearchFailure(std::function<void()> failure) { set_search_failure_for_test(std::move(failure)); }
  SearchFailure(const SearchFailure&) = delete;
  SearchFailure& operator=(const SearchFailure&) = delete;
  ~SearchFailure() { set_search_failure_for_test({}); }
};

TEST_F(RunSearch, AFailureInsideASearchAnswersItsTextAndLeavesTheLocksUsable) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string expected;
  };
  const Case cases[] = {
      {"panic", [] { quorlin::panic("assertion failed: doc < max_doc"); }, "assertion failed: doc < max_doc"},
      {"no memory", [] { throw std::bad_alloc(); }, std::string(kSearchOutOfMemoryText)},
      {"library exception", [] { throw std::length_error("vector too long"); }, "vector too long"},
      {"anything else", [] { throw 7; }, "The search stopped on an unexpected failure."},
  };
  for (const Case& c : cases) {
    {
      SearchFailure failure(c.failure);
      EXPECT_EQ(run_search(app, request("tenant")), std::unexpected(c.expected)) << c.name;
      EXPECT_EQ(run_search(app, request("tenant", kCases, std::nullopt, true)), std::unexpected(c.expected)) << c.name;
    }
    EXPECT_FALSE(state->work_lock.is_poisoned()) << c.name;
    EXPECT_FALSE(state->engine.is_poisoned()) << c.name;
    auto hits = run_search(app, request("tenant"));
    ASSERT_TRUE(hits.has_value()) << c.name << ": " << hits.error();
    EXPECT_EQ(hits->size(), 1U) << c.name;
  }
}

// An application over an index on disk, filled by the indexing job from one
// registered folder that holds one file about a tenant.
class SearchHealing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(dir.join("index"));
    std::ofstream(docs / "lease.txt") << "the tenant pays rent";
    const quorlin::Schema schema = build_app_schema();
    auto index = IndexBackend().create_in_dir(dir.join("index"), schema);
    ASSERT_TRUE(index.has_value()) << index.error();
    folders = {*canonical_path(docs.string())};
    ASSERT_TRUE(write_folder_file(dir.join("indexed-folders.json"), folders).has_value());
    state = std::make_shared<AppState>(dir.join("indexed-folders.json"), *usable_index_fields(schema), *index, folders,
                                       false);
    app->states().manage(state);
    ASSERT_TRUE(run_index_job(app).has_value());
  }

  // Another window on the same data folder, as a second process would be.
  struct Window {
    std::shared_ptr<RecordingApp> app;
    std::shared_ptr<AppState> state;
  };

  std::expected<std::vector<SearchHit>, std::string> search() { return search_in({app, state}); }

  std::expected<std::vector<SearchHit>, std::string> search_in(const Window& window) {
    const uint64_t noted = window.state->search_generation->fetch_add(1) + 1;
    return run_search(window.app,
                      SearchRequest{"tenant", folders, std::nullopt, false, window.state->search_generation, noted});
  }
  Window open_window() {
    auto index = backend.open_in_dir(dir.join("index"));
    EXPECT_TRUE(index.has_value());
    Window window{std::make_shared<RecordingApp>(runtime),
                  std::make_shared<AppState>(dir.join("indexed-folders.json"), state->fields,
                                             index ? *index : nullptr, folders, false)};
    window.app->states().manage(window.state);
    return window;
  }

  // What a window's re-index does first over an index marked damaged.
  std::expected<std::shared_ptr<OpenedIndex>, std::string> heal_in(AppState& in_state) {
    auto healed = heal_index(dir.join("index"), dir.join("indexed-folders.json"), build_app_schema(), in_state.fields,
                             backend);
    if (healed) **in_state.engine.lock() = *healed;
    return healed;
  }

  // Changes a byte inside a segment file: only the files' checksums see it.
  void damage_a_segment_file() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.join("index"))) {
      if (entry.path().extension() != ".fast") continue;
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(2);
      file.put('\x7f');
      return;
    }
    FAIL() << "no segment file";
  }

  bool marked(AppState& in_state) { return **in_state.needs_reindex.lock(); }

  quorlin::TempFolder dir;
  IndexBackend backend;
  const std::filesystem::path docs = std::filesystem::path(dir.path()) / "docs";
  std::vector<std::string> folders;
  Runtime runtime;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>(runtime);
  std::shared_ptr<AppState> state;
};

TEST_F(SearchHealing, AnIndexThatCouldNotBeOpenedAnswersAnErrorNotNothing) {
  **state->engine.lock() = nullptr;
  EXPECT_EQ(search(), std::unexpected(std::string(kIndexNotOpenText)));
}

TEST_F(SearchHealing, AfterAFailedSearchARunAndASearchWork) {
  {
    SearchFailure failure([] { quorlin::panic("assertion failed: doc < max_doc"); });
    EXPECT_EQ(search(), std::unexpected(std::string("assertion failed: doc < max_doc")));
  }
  std::ofstream(docs / "notice.txt") << "notice to the tenant";
  auto run = run_index_job(app);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->indexed, 1U);
  auto hits = search();
  ASSERT_TRUE(hits.has_value()) << hits.error();
  EXPECT_EQ(hits->size(), 2U);
}

TEST_F(SearchHealing, ADamagedIndexFileAnswersTheEngineTextAndNothingStaysBroken) {
  const auto original = search();
  ASSERT_TRUE(original.has_value() && original->size() == 1U);

  int damaged_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.join("index"))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;  // lock files and the managed list
    ++damaged_files;
    const auto size = static_cast<size_t>(std::filesystem::file_size(entry.path()));
    std::string bytes(size, '\0');
    std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    std::string damaged = bytes;
    for (size_t i = 0; i < damaged.size() / 2; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << damaged;

    ::testing::internal::CaptureStderr();
    const auto answer = search();
    ::testing::internal::GetCapturedStderr();
    if (answer.has_value()) {
      EXPECT_EQ(*answer, *original) << name;
    } else if (name.ends_with(".store") || name == "meta.json") {
      // The engine's own text, not one of the search's.
      EXPECT_TRUE(answer.error().starts_with("Data corrupted: '")) << name << ": " << answer.error();
    }
    // A failed search had the files checked, which found the damage.
    EXPECT_EQ(**state->needs_reindex.lock(), !answer.has_value()) << name;
    **state->needs_reindex.lock() = false;
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(search(), original) << name;
  }
  EXPECT_GE(damaged_files, 6);
}

// A window that found the index damaged clears its mark once another window
// has rebuilt it: its next search checks the newer listing and finds it
// sound, so that the window runs no needless re-index.
TEST_F(SearchHealing, AMarkClearsOnceAnotherWindowHealedTheIndex) {
  Window other = open_window();
  damage_a_segment_file();
  ::testing::internal::CaptureStderr();
  check_index_after_failure(*state, ***state->engine.lock());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(marked(*state));
  (void)search();  // the listing found damaged stays so
  EXPECT_TRUE(marked(*state));

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(heal_in(*other.state).has_value());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run_index_job(other.app).has_value());
  auto hits = search();
  ASSERT_TRUE(hits.has_value()) << hits.error();
  EXPECT_EQ(hits->size(), 1U);
  EXPECT_FALSE(marked(*state));
}

// From the rebuild on, until a run over it completes, every window's search
// answers that the index is being rebuilt (and marks it), never the part
// built so far; a cancelled run leaves the mark, on disk too.
TEST_F(SearchHealing, ARebuildAnswersItsTextUntilARunOverItCompletes) {
  Window other = open_window();
  ASSERT_EQ(search()->size(), 1U);
  damage_a_segment_file();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(heal_in(*other.state).has_value());
  ::testing::internal::GetCapturedStderr();
  const auto rebuilding = std::unexpected(std::string(kIndexRebuildingText));
  EXPECT_EQ(search(), rebuilding);
  EXPECT_TRUE(marked(*state));
  EXPECT_EQ(search_in(other), rebuilding);

  // Cancelled as it starts: the final commit keeps the mark.
  other.app->on_emit = [&](std::string_view name) {
    if (name == "work-started") other.state->work_generation->fetch_add(1);
  };
  auto cancelled = run_index_job(other.app);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(search(), rebuilding);
  EXPECT_EQ(search_in(other), rebuilding);
  EXPECT_TRUE(marked(*other.state));
  auto started = open_or_rebuild_index(dir.join("index"), build_app_schema(), backend);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(started->needs_reindex);

  other.app->on_emit = nullptr;
  auto run = run_index_job(other.app);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_FALSE(run->cancelled);
  for (const Window& window : {Window{app, state}, other}) {
    auto hits = search_in(window);
    ASSERT_TRUE(hits.has_value()) << hits.error();
    EXPECT_EQ(hits->size(), 1U);
    EXPECT_FALSE(marked(*window.state));
  }
  started = open_or_rebuild_index(dir.join("index"), build_app_schema(), backend);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_FALSE(started->needs_reindex);
}

// A rebuild looks at the index again once it holds the locks: one that
// another window healed while this one was held between its verdict and the
// rebuild is used as it is, not deleted.
TEST_F(SearchHealing, ARebuildKeepsAnIndexHealedSinceItsVerdict) {
  Window other = open_window();
  damage_a_segment_file();
  std::ofstream(docs / "notice.txt") << "notice to the tenant";
  set_heal_pause_for_test([&] {
    set_heal_pause_for_test(nullptr);
    ASSERT_TRUE(heal_in(*other.state).has_value());
    ASSERT_TRUE(run_index_job(other.app).has_value());
  });
  ::testing::internal::CaptureStderr();
  auto healed = heal_in(*state);
  ::testing::internal::GetCapturedStderr();
  set_heal_pause_for_test(nullptr);
  ASSERT_TRUE(healed.has_value()) << healed.error();
  for (const Window& window : {Window{app, state}, other}) {
    auto hits = search_in(window);
    ASSERT_TRUE(hits.has_value()) << hits.error();
    EXPECT_EQ(hits->size(), 2U);
  }
}

}  // namespace
}  // namespace tarnwick
