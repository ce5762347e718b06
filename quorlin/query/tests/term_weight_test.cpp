/*
 * Checks how a term weight scores, counts, explains and batches the documents of one term over
 * small real indexes built by build_index. Expected BM25 values are rebuilt with Bm25Weight from
 * the index statistics (documents holding the term, document count, average field length) and
 * compared bit for bit through bits(), so any rounding difference fails. Each test builds its own
 * index. Segment ordinals follow the order of the lists in kSegments, and doc ids restart at 0 in
 * each segment.
 */
#include "quorlin/query/term_weight.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <vector>

#include "quorlin/core/doc_address.h"
#include "quorlin/query/term_query.h"
#include "test_index.h"

namespace quorlin {
namespace {

using test::TestDoc;

// Reinterprets the float's bits so that EXPECT_EQ compares scores exactly, with no tolerance.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// 13 body tokens over 6 docs; "a" in 3 of them.
const std::vector<std::vector<TestDoc>> kSegments = {
    {{"a b a", "t"}, {"b c", "t t"}, {"a"}, {"c c c c", "t"}},
    {{"a c"}, {"b", "t"}},
};

// Gathers every (doc, score) pair that for_each reports on one segment, sorted by doc id. A failed
// for_each fails the test but still returns what was gathered.
std::map<DocId, Score> scores_of(const Weight& weight, const SegmentReader& reader) {
  std::map<DocId, Score> scores;
  EXPECT_TRUE(weight.for_each(reader, [&](DocId doc, Score score) { scores[doc] = score; }).has_value());
  return scores;
}

TEST(TermWeight, ScoresAreBm25OfTheSearcherStatistics) {
  const test::TestIndex t = test::build_index(kSegments);
  const TermQuery query(Term::from_field_text(t.body, "a"), IndexRecordOption::WithFreqs);
  auto weight = query.specialized_weight(ScoringMode::enabled(*t.searcher));
  ASSERT_TRUE(weight.has_value());
  // From the kSegments counts: 3 docs hold "a", there are 6 docs in all, and 13 body tokens over 6
  // docs give the average length.
  const Bm25Weight expected = Bm25Weight::for_term(3, 6, 13.0f / 6.0f);
  EXPECT_EQ(bits(weight->bm25().weight()), bits(expected.weight()));
  for (uint32_t ord = 0; ord < kSegments.size(); ++ord) {
    std::map<DocId, Score> want;
    for (DocId doc = 0; doc < kSegments[ord].size(); ++doc) {
      const std::string& body = kSegments[ord][doc].body;
      const uint32_t tf = test::count_word(body, "a");
      const auto len = static_cast<uint32_t>(test::words_of(body).size());
      // For example, doc 0 of segment 0, "a b a", has tf 2 and length 3. Docs without "a" are left
      // out because the weight reports nothing for them.
      if (tf > 0) want[doc] = expected.score(length_to_fieldnorm_id(len), tf);
    }
    const std::map<DocId, Score> got = scores_of(*weight, t.segment(ord));
    // Sizes are compared first, so an extra reported doc fails even when every expected score
    // matches.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [doc, score] : want) EXPECT_EQ(bits(got.at(doc)), bits(score)) << ord << " " << doc;
    // The boost scales the weight only.
    auto boosted = weight->term_scorer(t.segment(ord), 2.0f);
    ASSERT_TRUE(boosted.has_value());
    // The boosted scorer stands on its first matching doc. Its own fieldnorm id and term frequency
    // feed the expected score, so only the factor 2 differs from the unboosted case.
    EXPECT_EQ(bits(boosted->score()), bits(expected.boost_by(2.0f).score(boosted->fieldnorm_id(), boosted->term_freq())));
  }

  // A field without fieldnorms: every doc has length 1.
  const TermQuery tag(Term::from_field_text(t.tag, "t"), IndexRecordOption::WithFreqs);
  auto tag_weight = tag.specialized_weight(ScoringMode::enabled(*t.searcher));
  ASSERT_TRUE(tag_weight.has_value());
  // Tag statistics: "t" is in 4 docs (docs 0, 1 and 3 of segment 0, doc 1 of segment 1), and the
  // tags hold 1 + 2 + 1 + 1 = 5 tokens over 6 docs. A doc with an empty tag gets no tag field at
  // all.
  const Bm25Weight tag_bm25 = Bm25Weight::for_term(4, 6, 5.0f / 6.0f);
  const std::map<DocId, Score> got = scores_of(*tag_weight, t.segment(0));
  // Doc 2 of segment 0 has no tag, so it is missing between docs 1 and 3.
  EXPECT_EQ((std::vector<DocId>{0, 1, 3}), (std::vector<DocId>{got.begin()->first, std::next(got.begin())->first,
                                                               std::prev(got.end())->first}));
  // Doc 1 holds "t t", so it is scored with term frequency 2 and fieldnorm id 1.
  EXPECT_EQ(bits(got.at(1)), bits(tag_bm25.score(1, 2)));
}

TEST(TermWeight, ScoringOffScoresExactlyOneAndReadsNoFrequencies) {
  const test::TestIndex t = test::build_index(kSegments);
  const TermQuery query(Term::from_field_text(t.body, "a"), IndexRecordOption::WithFreqsAndPositions);
  // With scoring disabled the mode takes only the schema, not the searcher.
  auto weight = query.specialized_weight(ScoringMode::disabled(t.searcher->schema()));
  ASSERT_TRUE(weight.has_value());
  // Positions were asked for, but without scoring the weight drops to Basic postings.
  EXPECT_EQ(weight->record_option(), IndexRecordOption::Basic);
  EXPECT_FALSE(weight->scoring_enabled());
  EXPECT_EQ(weight->bm25().weight(), 2.2f);
  const std::map<DocId, Score> got = scores_of(*weight, t.segment(0));
  // Segment 0 matches only docs 0 and 2, each with the flat score 1.
  EXPECT_EQ(got, (std::map<DocId, Score>{{0, 1.0f}, {2, 1.0f}}));
  auto scorer = weight->term_scorer(t.segment(0), 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_FALSE(scorer->reads_term_freqs());
  EXPECT_EQ(scorer->term_freq(), 1u);  // "a b a" has it twice
}

TEST(TermWeight, FieldThatIsNotIndexedFails) {
  const test::TestIndex t = test::build_index(kSegments);
  const TermQuery query(Term::from_field_text(t.stored, "x"), IndexRecordOption::WithFreqs);
  // The same schema error comes back whether scoring is on or off.
  for (const ScoringMode& mode : {ScoringMode::enabled(*t.searcher), ScoringMode::disabled(t.searcher->schema())}) {
    auto weight = query.weight(mode);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), EngineError::Kind::SchemaError);
    EXPECT_EQ(*weight.error().text(), "Field \"stored\" is not indexed.");
  }
}

TEST(TermWeight, ExplainMatchedAndUnmatchedDocs) {
  const test::TestIndex t = test::build_index(kSegments);
  const TermQuery query(Term::from_field_text(t.body, "a"), IndexRecordOption::WithFreqs);
  // Doc 2 of segment 0 is "a": one match in a one-token body.
  auto explanation = query.explain(*t.searcher, DocAddress{0, 2});
  ASSERT_TRUE(explanation.has_value());
  auto weight = query.specialized_weight(ScoringMode::enabled(*t.searcher));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ(bits(explanation->value()), bits(scores_of(*weight, t.segment(0)).at(2)));
  EXPECT_EQ(explanation->details().size(), 3u);
  EXPECT_EQ(explanation->context(), (std::vector<std::string>{"Term=" + query.term().debug()}));
  // Before the first match, between two matches, past the last one.
  for (DocAddress address : {DocAddress{1, 0} /* "a c" matches */, DocAddress{0, 1}, DocAddress{0, 3},
                             DocAddress{1, 1}}) {
    auto result = query.explain(*t.searcher, address);
    if (address == DocAddress{1, 0}) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), EngineError::Kind::InvalidArgument);
    // The message names only the doc id, not the segment ordinal.
    EXPECT_EQ(*result.error().text(), "Document #(" + std::to_string(address.doc_id) + ") does not match");
  }
  // "c" first occurs in doc 1 of segment 0, so doc 0 lies before its first match.
  const TermQuery later(Term::from_field_text(t.body, "c"), IndexRecordOption::WithFreqs);
  auto before_first = later.explain(*t.searcher, DocAddress{0, 0});
  ASSERT_FALSE(before_first.has_value());
  EXPECT_EQ(*before_first.error().text(), "Document #(0) does not match");
}

TEST(TermWeight, CountsWithAndWithoutDeletes) {
  const test::TestIndex t = test::build_index(kSegments);
  const TermQuery a(Term::from_field_text(t.body, "a"), IndexRecordOption::WithFreqs);
  const TermQuery absent(Term::from_field_text(t.body, "zzz"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(a.count(*t.searcher), 3u);
  EXPECT_EQ(absent.count(*t.searcher), 0u);

  // Segment 0 with doc 0 deleted: only alive matches count.
  const SegmentReader reader = test::reader_with_deletes(t, 0, {0});
  // A weight built without scoring is enough for counting.
  auto weight = a.weight(ScoringMode::disabled(t.searcher->schema()));
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ((*weight)->count(t.segment(0)), 2u);
  // Segment 0 matches docs 0 and 2. With doc 0 deleted only doc 2 counts, while the plain reader
  // still counts both.
  EXPECT_EQ((*weight)->count(reader), 1u);
}

TEST(TermWeight, DeletedDocumentsAreGoneAfterCommit) {
  // "b" is deleted: docs 0 and 1 of segment 0 and doc 1 of segment 1.
  const test::TestIndex t = test::build_index(kSegments, {"b"});
  // The delete commit leaves an alive bitset on segment 0, where docs 0 and 1 were removed.
  ASSERT_TRUE(t.segment(0).alive_bitset().has_value());
  const TermQuery a(Term::from_field_text(t.body, "a"), IndexRecordOption::WithFreqs);
  const TermQuery c(Term::from_field_text(t.body, "c"), IndexRecordOption::WithFreqs);
  EXPECT_EQ(a.count(*t.searcher), 2u);  // "a" and "a c" remain
  EXPECT_EQ(c.count(*t.searcher), 2u);  // "c c c c" and "a c"
  // Deleted docs still count in the statistics: the scores do not change.
  auto weight = a.specialized_weight(ScoringMode::enabled(*t.searcher));
  ASSERT_TRUE(weight.has_value());
  // The expected weight uses the same 3, 6 and 13/6 as before the deletes.
  EXPECT_EQ(bits(weight->bm25().weight()), bits(Bm25Weight::for_term(3, 6, 13.0f / 6.0f).weight()));
}

TEST(TermWeight, ForEachNoScoreBatches) {
  std::vector<TestDoc> docs(64, TestDoc{"w"});
  docs.push_back({"v"});
  // 65 docs in one segment: docs 0 to 63 hold "w" and doc 64 holds "v".
  const test::TestIndex t = test::build_index({docs});
  struct Row {
    const char* word;
    std::vector<size_t> batches;
  };
  // "w" fills one 64-id batch and is followed by an empty call. "v" gives one short batch. A
  // missing term still gives one empty call. So a full batch is always followed by another call,
  // and the last call holds fewer than 64 ids.
  const Row rows[] = {{"w", {64, 0}}, {"v", {1}}, {"zzz", {0}}};
  for (const Row& row : rows) {
    const TermQuery query(Term::from_field_text(t.body, row.word), IndexRecordOption::WithFreqs);
    auto weight = query.weight(ScoringMode::enabled(*t.searcher));
    ASSERT_TRUE(weight.has_value());
    std::vector<size_t> batches;
    ASSERT_TRUE((*weight)->for_each_no_score(t.segment(0), [&](std::span<const DocId> ids) {
      batches.push_back(ids.size());
    }).has_value());
    EXPECT_EQ(batches, row.batches) << row.word;
  }
}

}  // namespace
}  // namespace quorlin
