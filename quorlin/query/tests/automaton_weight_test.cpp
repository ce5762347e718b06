/*
 * Tests fuzzy matching through AutomatonWeight. It is checked against a brute-force run of the
 * Levenshtein DFA over a serialized term dictionary, on small readable cases, on Json paths, on a
 * field without terms and on postings past max_doc. It is also run over a writer-built index
 * through scorer, count, explain, kept accepted terms and kept matching docs. FieldIndex writes
 * postings with the serializer into a RAM directory and reopens them as an InvertedIndexReader.
 * FuzzyOverIndex builds a two-segment index that its tests share.
 */
#include "quorlin/query/automaton_weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quorlin/core/alive_bitset.h"
#include "quorlin/core/doc_address.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/levenshtein/parametric_dfa.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/query/fuzzy_term_query.h"
#include "quorlin/schema/schema.h"
#include "quorlin/testing/ram_directory.h"
#include "test_index.h"

namespace quorlin {
namespace {

using Postings = std::map<std::string, std::vector<DocId>>;

// One Basic text field of a segment, written through the postings serializer
// into a RAM directory and read back as its inverted index.
class FieldIndex {
 public:
  // Field 0 is the only field the builder adds, so the serializer and the composite slots agree on
  // it.
  static constexpr Field kField{0};

  explicit FieldIndex(const Postings& postings) {
    SchemaBuilder builder;
    TextOptions text;
    text.indexing = TextFieldIndexing{};
    builder.add_text_field("body", text);
    InvertedIndexSerializer serializer(composite("s.term"), composite("s.idx"), composite("s.pos"),
                                       std::move(builder).build());
    auto field = serializer.new_field(kField, 0, std::nullopt);
    EXPECT_TRUE(field.has_value());
    // Postings is an ordered map, so keys reach new_term in sorted order.
    for (const auto& [key, docs] : postings) {
      // new_term is told the doc count of the list about to be written.
      EXPECT_TRUE(field->new_term(key, static_cast<uint32_t>(docs.size()), false).has_value());
      for (DocId doc : docs) field->write_doc(doc, 0, {});
      EXPECT_TRUE(field->close_term().has_value());
    }
    // The field is closed before the serializer, and both before any file is reopened.
    EXPECT_TRUE(std::move(*field).close().has_value());
    EXPECT_TRUE(std::move(serializer).close().has_value());

    auto dictionary = open_term_dictionary_file(*open_composite("s.term").open_read(kField.field_id()));
    EXPECT_TRUE(dictionary.has_value());
    FileSlice postings_data = open_composite("s.idx").open_read(kField.field_id())->skip(8);
    // The positions slice is empty and the option Basic: the test field has no positions.
    reader_.emplace(std::move(*dictionary), std::move(postings_data), FileSlice(), IndexRecordOption::Basic, 0);
  }

  const InvertedIndexReader& reader() const { return *reader_; }

 private:
  CompositeWrite composite(const char* path) { return CompositeWrite(std::move(*dir_.open_write(path))); }
  CompositeFile open_composite(const char* path) const { return *CompositeFile::open(*dir_.open_read(path)); }

  // dir_ owns the written files that reader_ reads, so both live as long as the FieldIndex.
  RamDirectory dir_;
  std::optional<InvertedIndexReader> reader_;
};

// Collects set bits in ascending order, the form every expectation uses.
std::vector<DocId> elements(const BitSet& set) {
  std::vector<DocId> out;
  for (DocId doc : set.iter_set_bits()) out.push_back(doc);
  return out;
}

std::vector<DocId> fuzzy_docs(const InvertedIndexReader& index, uint32_t max_doc, const Term& term, uint8_t distance,
                              bool transposition, bool prefix) {
  const auto weight = FuzzyTermQuery(term, distance, transposition, prefix).automaton_weight();
  EXPECT_TRUE(weight.has_value()) << weight.error();
  const auto docs = (*weight)->matching_docs(index, max_doc);
  EXPECT_TRUE(docs.has_value()) << docs.error();
  // The returned set must be sized to max_doc and its len must agree with its bits.
  EXPECT_EQ(docs->max_value(), max_doc);
  EXPECT_EQ(docs->len(), elements(*docs).size());
  return elements(*docs);
}

// The dictionary walk, with its pruning at the sink, must find exactly the
// terms that the automaton accepts when each is run on its own, and union
// their postings; terms of more than 128 documents take full blocks.
TEST(AutomatonWeight, UnionOfThePostingsOfEveryAcceptedTerm) {
  // About one term in ten gets 130 to 329 draws before duplicates are dropped, so some postings
  // span more than one 128-doc block.
  constexpr uint32_t kMaxDoc = 600;
  std::mt19937 rng(7);
  // The last entry is a two-byte UTF-8 character, so keys and queries mix one- and multi-byte
  // characters.
  const std::vector<std::string> chars = {"a", "b", "c", "\xC3\xA9"};
  auto random_word = [&](size_t max_len) {
    std::string word;
    // Words have 0 to max_len characters, so the empty word can appear as both key and query.
    for (size_t i = rng() % (max_len + 1); i > 0; --i) word += chars[rng() % chars.size()];
    return word;
  };
  Postings postings;
  for (int i = 0; i < 250; ++i) {
    std::vector<DocId>& docs = postings[random_word(6)];
    const uint32_t count = rng() % 10 == 0 ? 130 + rng() % 200 : 1 + rng() % 4;
    for (uint32_t k = 0; k < count; ++k) docs.push_back(rng() % kMaxDoc);
  }
  // Docs are drawn with repeats and in any order, so each list is sorted and deduplicated before
  // it is written.
  for (auto& [key, docs] : postings) {
    std::sort(docs.begin(), docs.end());
    docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
  }
  const FieldIndex index(postings);

  // 25 queries, each with 3 distances, 2 transposition settings and 2 prefix settings, give 300
  // comparisons.
  for (int q = 0; q < 25; ++q) {
    const std::string text = random_word(5);
    for (uint8_t n = 0; n <= 2; ++n) {
      for (bool transposition : {false, true}) {
        for (bool prefix : {false, true}) {
          const LevenshteinDfa dfa = LevenshteinDfaBuilder::shared(n, transposition).build_query_dfa(text, prefix);
          std::vector<DocId> expected;
          for (const auto& [key, docs] : postings) {
            // The expected set runs the DFA on each key alone, with no pruning, and unions the
            // docs of the accepted keys.
            if (dfa.eval(key).is_exact()) expected.insert(expected.end(), docs.begin(), docs.end());
          }
          std::sort(expected.begin(), expected.end());
          expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
          EXPECT_EQ(fuzzy_docs(index.reader(), kMaxDoc, Term::from_field_text(FieldIndex::kField, text), n,
                               transposition, prefix),
                    expected)
              << "'" << text << "' n=" << int{n} << " transposition=" << transposition << " prefix=" << prefix;
        }
      }
    }
  }
}

TEST(AutomatonWeight, ReadableCases) {
  const FieldIndex index(Postings{
      {"a", {0}}, {"ab", {1}}, {"abc", {2, 7}}, {"abcd", {3}}, {"abd", {4, 7}}, {"acb", {5}}, {"xbc", {6}}});
  struct Case {
    const char* name;
    std::string text;
    uint8_t distance;
    bool transposition, prefix;
    std::vector<DocId> docs;
  };
  // Without transposition acb is two edits from abc, so only the fourth case has doc 5; xbc is one
  // substitution away. Prefix mode accepts keys that start with the text, e.g. ab reaches ab, abc,
  // abcd and abd.
  const Case cases[] = {
      {"distance 0 is an exact match", "abc", 0, false, false, {2, 7}},
      {"distance 0 prefix", "ab", 0, false, true, {1, 2, 3, 4, 7}},
      {"one edit, swap costs two", "abc", 1, false, false, {1, 2, 3, 4, 6, 7}},
      {"one edit, swap costs one", "abc", 1, true, false, {1, 2, 3, 4, 5, 6, 7}},
      {"distance 0 prefix, longer text", "abc", 0, false, true, {2, 3, 7}},
      {"nothing close", "zzzz", 1, true, true, {}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fuzzy_docs(index.reader(), 8, Term::from_field_text(FieldIndex::kField, c.text), c.distance,
                         c.transposition, c.prefix),
              c.docs);
  }
}

// The automaton of a Json term runs over whole keys (path, end byte, leaf
// code, text); the walk keeps to the keys of the term's path, although keys
// of a neighbouring path lie within the distance too.
TEST(AutomatonWeight, JsonTermsKeepToTheirPath) {
  using namespace std::string_literals;
  // a\0sabd differs from the term's key in the text only and a\0uabc in the type byte only;
  // b\0sabc and c\0sabc differ in the path and are also one edit away, while the longer-path key
  // needs two insertions, so neither walk reaches doc 3.
  const FieldIndex index(Postings{{"a\0sabc"s, {0}},
                                  {"a\0sabd"s, {1}},
                                  {"a\0uabc"s, {2}},
                                  {"a\x01" "b\0sabc"s, {3}},
                                  {"b\0sabc"s, {4}},
                                  {"c\0sabc"s, {5}}});
  Term term = Term::from_field_json_path(FieldIndex::kField, "a");
  term.append_type_code(ValueType::Str);
  term.append_text("abc");
  // Only keys of path a match, including the one whose type byte differs.
  EXPECT_EQ(fuzzy_docs(index.reader(), 6, term, 1, true, false), (std::vector<DocId>{0, 1, 2}));

  // Without the bound the same automaton also reaches the other paths.
  const auto weight = FuzzyTermQuery(term, 1, true).automaton_weight();
  ASSERT_TRUE(weight.has_value());
  // Built from the field and the DFA alone, this weight has no path bound and adds docs 4 and 5.
  const AutomatonWeight unbounded(FieldIndex::kField, (*weight)->automaton().shared_dfa());
  EXPECT_EQ(elements(*unbounded.matching_docs(index.reader(), 6)), (std::vector<DocId>{0, 1, 2, 4, 5}));
}

TEST(AutomatonWeight, FieldWithoutTermsMatchesNothing) {
  // An empty query text with prefix accepts any key, yet an empty reader still matches nothing.
  const auto docs = fuzzy_docs(InvertedIndexReader::empty(IndexRecordOption::Basic), 100,
                               Term::from_field_text(FieldIndex::kField, ""), 2, true, true);
  EXPECT_TRUE(docs.empty());
}

// Postings that name a document past the segment are damaged bytes: an
// error, never an out-of-range bit.
TEST(AutomatonWeight, DocIdPastTheSegmentIsCorruption) {
  // Doc 40 lies past max_doc 10; with max_doc 41 the same postings load without error.
  const FieldIndex index(Postings{{"abc", {1, 40}}});
  const auto weight = FuzzyTermQuery(Term::from_field_text(FieldIndex::kField, "abc"), 1, true).automaton_weight();
  ASSERT_TRUE(weight.has_value());
  const auto docs = (*weight)->matching_docs(index.reader(), 10);
  ASSERT_FALSE(docs.has_value());
  EXPECT_EQ(docs.error().kind(), EngineError::Kind::DataCorrupted);
  EXPECT_TRUE((*weight)->matching_docs(index.reader(), 41).has_value());
}

// Over an index written by the index writer, through the Query and Weight
// operations the searcher's callers use.
class FuzzyOverIndex : public testing::Test {
 protected:
  // "contract" with one edit, or as the start of a word: docs 0, 1, 2 and 4
  // of segment 0 (doc 4 holds two such words) and doc 0 of segment 1.
  const test::TestIndex t_ = test::build_index({
      {{"contract law"}, {"contracts"}, {"contrast"}, {"lawyer"}, {"contract contracting"}},
      {{"kontract", "t"}, {"court"}},
  });
  // Distance 1 with transposition and prefix takes contract, contracts and contracting as
  // extensions, and contrast and kontract by one substitution; lawyer and court fall out.
  const FuzzyTermQuery query_ = FuzzyTermQuery(Term::from_field_text(t_.body, "contract"), 1, true, true);

  std::unique_ptr<Weight> weight() const {
    // Scoring disabled, with only the searcher's schema.
    auto weight = query_.weight(ScoringMode::disabled(t_.searcher->schema()));
    EXPECT_TRUE(weight.has_value());
    return std::move(*weight);
  }
};

TEST_F(FuzzyOverIndex, ScorerYieldsEachMatchOnceAtTheBoost) {
  const std::unique_ptr<Weight> w = weight();
  const std::vector<std::vector<DocId>> expected = {{0, 1, 2, 4}, {0}};
  for (uint32_t ord = 0; ord < expected.size(); ++ord) {
    auto scorer = w->scorer(t_.segment(ord), 2.5f);
    ASSERT_TRUE(scorer.has_value());
    // size_hint is exact here: the number of matching docs in the segment.
    EXPECT_EQ((*scorer)->size_hint(), expected[ord].size());
    std::vector<DocId> docs;
    for (DocId doc = (*scorer)->doc(); doc != TERMINATED; doc = (*scorer)->advance()) {
      docs.push_back(doc);
      // Automaton matches are not BM25-scored: every doc scores the boost.
      EXPECT_EQ((*scorer)->score(), 2.5f);
    }
    EXPECT_EQ(docs, expected[ord]);
  }
  // 4 docs of segment 0 plus 1 of segment 1; doc 4's two matching words count once.
  EXPECT_EQ(query_.count(*t_.searcher), 5u);
}

TEST_F(FuzzyOverIndex, ExplainGivesOneForMatchesAndRefusesTheRest) {
  // Doc 1 of segment 0 and doc 0 of segment 1 both match, addressed through the searcher.
  for (const DocAddress address : {DocAddress{0, 1}, DocAddress{1, 0}}) {
    auto explanation = query_.explain(*t_.searcher, address);
    ASSERT_TRUE(explanation.has_value()) << explanation.error();
    EXPECT_EQ(explanation->value(), 1.0f);
    EXPECT_EQ(explanation->description(), "AutomatonScorer");
    EXPECT_FALSE(explanation->has_details());
    EXPECT_FALSE(explanation->has_context());
  }
  const std::unique_ptr<Weight> w = weight();
  // Doc 3 does not match, doc 5 is past segment 0's five docs, and TERMINATED is the end marker:
  // each gets the same invalid-argument error.
  for (const DocId doc : {DocId{3}, DocId{5}, TERMINATED}) {
    auto explanation = w->explain(t_.segment(0), doc);
    ASSERT_FALSE(explanation.has_value()) << doc;
    EXPECT_EQ(explanation.error().to_string(), "An invalid argument was passed: 'Document does not exist'");
  }
}

// A deleted document still holds its terms: the scorer yields it, the count
// leaves it out.
TEST_F(FuzzyOverIndex, CountSkipsDeletedDocuments) {
  // Docs 1 and 3 are removed: of the matches 0, 1, 2 and 4 only doc 1 drops out, since doc 3 never
  // matched.
  BitSet alive = BitSet::with_max_value_and_full(5);
  alive.remove(1);
  alive.remove(3);
  auto metas = t_.index->searchable_segment_metas();
  ASSERT_TRUE(metas.has_value());
  const auto meta = std::find_if(metas->begin(), metas->end(),
                                 [&](const SegmentMeta& m) { return m.id() == t_.segment(0).segment_id(); });
  ASSERT_NE(meta, metas->end());
  // A second reader over segment 0's meta carries the deletions; t_.segment(0) keeps every doc
  // alive.
  auto reader = SegmentReader::open(t_.index->segment(*meta), AliveBitSet::for_alive(alive));
  ASSERT_TRUE(reader.has_value());
  const std::unique_ptr<Weight> w = weight();
  auto scorer = w->scorer(*reader, 1.0f);
  ASSERT_TRUE(scorer.has_value());
  // count_including_deleted ignores the bitset: 4, against 3 through count and 4 on the unchanged
  // segment.
  EXPECT_EQ((*scorer)->count_including_deleted(), 4u);
  EXPECT_EQ(w->count(*reader), 3u);
  EXPECT_EQ(w->count(t_.segment(0)), 4u);
}

TEST_F(FuzzyOverIndex, FieldWithoutTermsInTheSegment) {
  // Segment 0 holds no tag terms, while segment 1's first doc is tagged t.
  const FuzzyTermQuery tag(Term::from_field_text(t_.tag, "t"), 2, true, true);
  auto w = tag.weight(ScoringMode::disabled(t_.searcher->schema()));
  ASSERT_TRUE(w.has_value());
  auto scorer = (*w)->scorer(t_.segment(0), 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_EQ((*scorer)->doc(), TERMINATED);
  EXPECT_EQ((*w)->count(t_.segment(0)), 0u);
  EXPECT_EQ((*w)->count(t_.segment(1)), 1u);
}

// The terms a scorer walk accepted are the ones a fresh walk finds, for
// the segment asked about and no other, whether kept or walked anew.
TEST_F(FuzzyOverIndex, AcceptedTermsOfEachSegmentWhetherKeptOrWalked) {
  using Accepted = std::vector<std::pair<std::string, uint32_t>>;
  // Terms come in key order with their doc_freq; contract has 2 because docs 0 and 4 hold it.
  const std::vector<Accepted> expected = {
      {{"contract", 2}, {"contracting", 1}, {"contracts", 1}, {"contrast", 1}},
      {{"kontract", 1}},
  };
  struct Case {
    const char* name;
    bool keep;
    bool score_first;
  };
  const Case cases[] = {
      {"kept by the scorers", true, true},
      {"kept, no scorer built", true, false},
      {"not kept, scorers built", false, true},
      {"not kept", false, false},
  };
  for (const Case& c : cases) {
    auto weight = query_.automaton_weight();
    ASSERT_TRUE(weight.has_value()) << c.name;
    // Keeping is switched on before any scorer or accepted_terms call.
    if (c.keep) (*weight)->keep_accepted_terms();
    if (c.score_first) {
      // The second segment first, so that an answer keyed wrongly shows.
      for (const uint32_t ord : {1u, 0u}) ASSERT_TRUE((*weight)->scorer(t_.segment(ord), 1.0f).has_value());
    }
    for (uint32_t ord = 0; ord < expected.size(); ++ord) {
      auto first = (*weight)->accepted_terms(t_.segment(ord));
      auto again = (*weight)->accepted_terms(t_.segment(ord));
      ASSERT_TRUE(first.has_value() && again.has_value()) << c.name;
      Accepted got;
      for (const AcceptedTerm& term : **first) {
        got.emplace_back(term.key, term.info.doc_freq);
        // Each info must equal a direct dictionary lookup of the same key in that segment.
        auto info = t_.segment(ord).inverted_index(t_.body).value()->terms().get(term.key);
        ASSERT_TRUE(info.has_value() && info->has_value());
        EXPECT_EQ(term.info, **info) << c.name << " " << term.key;
      }
      EXPECT_EQ(got, expected[ord]) << c.name << " segment " << ord;
      // Kept lists are handed out again, not walked again.
      EXPECT_EQ(first->get() == again->get(), c.keep) << c.name;
    }
  }
}

// Kept matching documents are handed to the next scorer of their own
// segment only, and a weight that keeps them answers as one that does not.
TEST_F(FuzzyOverIndex, KeptMatchingDocsServeTheirOwnSegment) {
  const std::vector<std::vector<DocId>> expected = {{0, 1, 2, 4}, {0}};
  // Both settings must give the same docs, so keeping may change only reuse, never results.
  for (const bool keep : {false, true}) {
    auto weight = query_.automaton_weight();
    ASSERT_TRUE(weight.has_value());
    if (keep) (*weight)->keep_matching_docs();
    // The second segment first, so that an answer keyed wrongly shows.
    for (const uint32_t ord : {1u, 0u, 0u, 1u}) {
      auto scorer = (*weight)->scorer(t_.segment(ord), 1.0f);
      ASSERT_TRUE(scorer.has_value());
      std::vector<DocId> docs;
      for (DocId doc = (*scorer)->doc(); doc != TERMINATED; doc = (*scorer)->advance()) docs.push_back(doc);
      EXPECT_EQ(docs, expected[ord]) << "keep " << keep << " segment " << ord;
      // After a scorer has been built, matching_docs of the same segment still agrees with the
      // scorer walk.
      auto set = (*weight)->matching_docs(t_.segment(ord));
      ASSERT_TRUE(set.has_value());
      EXPECT_EQ(elements(*set), expected[ord]);
    }
  }
}

TEST(FuzzyForEachNoScore, BatchesOf64ThenAShortOne) {
  struct Row {
    size_t matches;
    std::vector<size_t> batches;
  };
  // 0 matches give one empty call, 64 give a full batch then an empty one, and 70 give 64 then 6;
  // the extra doc holding "other" is one that never matches.
  for (const Row& row : {Row{0, {0}}, Row{64, {64, 0}}, Row{70, {64, 6}}}) {
    std::vector<test::TestDoc> docs(row.matches, test::TestDoc{"word"});
    docs.push_back({"other"});
    const test::TestIndex t = test::build_index({docs});
    // ward is one substitution from word, with transposition off.
    const FuzzyTermQuery query(Term::from_field_text(t.body, "ward"), 1, false);
    auto w = query.weight(ScoringMode::disabled(t.searcher->schema()));
    ASSERT_TRUE(w.has_value());
    std::vector<size_t> batches;
    ASSERT_TRUE((*w)->for_each_no_score(t.segment(0), [&](std::span<const DocId> ids) {
      batches.push_back(ids.size());
    }).has_value());
    EXPECT_EQ(batches, row.batches) << row.matches;
  }
}

}  // namespace
}  // namespace quorlin
