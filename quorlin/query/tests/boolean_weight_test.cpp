/*
 * Checks the boolean weight against a slow reference model built from each term's own scores.
 * Queries are written as small Q trees, which to_query turns into TermQuery and BooleanQuery
 * objects. Each document of the three segments of one shared random index is then judged both by
 * the engine's scorer and by Model::eval. The tests compare matched docs, scores, counts with
 * deleted docs, explanations, and block-max pruning against a brute-force top-k. Model caches each
 * term's scores, so one Model serves a single segment and scoring mode.
 */
#include "quorlin/query/boolean_weight.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quorlin/query/boolean_query.h"
#include "quorlin/query/term_query.h"
#include "test_index.h"
#include "top_k.h"

namespace quorlin {
namespace {

// Reinterprets the float's bits so that EXPECT_EQ demands identical bit patterns; a sum added in
// another order that differs in the last bit fails.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// A query as data: a body term when `word` is set, else a boolean query.
struct Q {
  // A non-empty word makes this node a term leaf, and its clauses are then ignored.
  std::string word;
  std::vector<std::pair<Occur, Q>> clauses;
  // Used only by term leaves; the pruning test switches it to Basic.
  IndexRecordOption option = IndexRecordOption::WithFreqs;
};

Q w(std::string word) { return Q{std::move(word), {}}; }
// The word is left empty, so b({}) is a boolean query with no clause rather than a term.
Q b(std::vector<std::pair<Occur, Q>> clauses) { return Q{"", std::move(clauses)}; }

// Recurses through the tree, building each leaf as a TermQuery on the body field with that leaf's
// own record option.
std::unique_ptr<Query> to_query(const Q& q, Field body) {
  if (!q.word.empty()) return std::make_unique<TermQuery>(Term::from_field_text(body, q.word), q.option);
  std::vector<BooleanQuery::Clause> clauses;
  for (const auto& [occur, child] : q.clauses) clauses.emplace_back(occur, to_query(child, body));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

using Scores = std::map<DocId, Score>;

// What the engine must return, computed from each term's own scores.
class Model {
 public:
  Model(const test::TestIndex& t, const ScoringMode& mode, uint32_t ord) : t_(t), mode_(mode), ord_(ord) {}

  // Returns nullopt when the doc must not match, otherwise the score the engine must give. A lone
  // clause passes its child's result through unchanged. With several clauses, one matching MustNot
  // or one missing Must excludes the doc, and each Should adds only when it matches.
  std::optional<Score> eval(const Q& q, DocId doc) {
    if (!q.word.empty()) {
      const Scores& scores = term_scores(q);
      const auto it = scores.find(doc);
      return it == scores.end() ? std::nullopt : std::optional(it->second);
    }
    // A boolean query with no clause matches nothing.
    if (q.clauses.empty()) return std::nullopt;
    if (q.clauses.size() == 1) {
      // A lone MustNot matches no document rather than every document it does not exclude.
      if (q.clauses[0].first == Occur::MustNot) return std::nullopt;
      return eval(q.clauses[0].second, doc);
    }
    std::vector<Score> must, should;
    size_t num_must = 0, num_should = 0;
    for (const auto& [occur, child] : q.clauses) {
      const std::optional<Score> s = eval(child, doc);
      // Exclusions return at once, so the order of the clauses does not change the result.
      if (occur == Occur::MustNot && s) return std::nullopt;
      if (occur == Occur::Must) {
        ++num_must;
        if (!s) return std::nullopt;
        must.push_back(*s);
      }
      if (occur == Occur::Should) {
        ++num_should;
        if (s) should.push_back(*s);
      }
    }
    // A query made only of MustNot clauses, or one whose Should clauses all miss with no Must
    // clause, matches nothing (the "must not only" row).
    if (num_must == 0 && should.empty()) return std::nullopt;
    const Score must_sum = sum(must);
    // With scoring off and two or more Should clauses, the Should group counts as a constant 1.0.
    // A single Should clause keeps its child's score.
    const Score should_score = !mode_.is_scoring_enabled() && num_should > 1 ? 1.0f : sum(should);
    if (num_must == 0) return should_score;
    // With scoring off, or with no Should clause, the Should group is ignored and the Must group's
    // sum is the score.
    if (num_should == 0 || !mode_.is_scoring_enabled()) return must_sum;
    // Starts from 0.0f and adds the Must group before the Should group. A doc whose Should clauses
    // all missed still matches on its Must clauses alone.
    return should.empty() ? 0.0f + must_sum : (0.0f + must_sum) + should_score;
  }

 private:
  // A single score comes back as is. Several are added left to right from 0.0f, e.g. {0.5, 0.25}
  // gives 0.75.
  static Score sum(const std::vector<Score>& scores) {
    Score total = 0.0f;
    for (Score s : scores) total += s;
    return scores.size() == 1 ? scores[0] : total;
  }
  // Fills the cache on first use by running the term's own weight over segment ord_. The key is
  // the word only, so leaves with the same word share one entry whatever their record option.
  const Scores& term_scores(const Q& q) {
    auto [it, fresh] = cache_.try_emplace(q.word);
    if (fresh) {
      auto weight = to_query(q, t_.body)->weight(mode_);
      EXPECT_TRUE(weight.has_value());
      // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
      // returning void.
      EXPECT_TRUE((*weight)->for_each(t_.segment(ord_), [&](DocId d, Score s) { it->second[d] = s; }).has_value());
    }
    return it->second;
  }

  const test::TestIndex& t_;
  ScoringMode mode_;
  uint32_t ord_;
  // Per-word map of doc to score for the one segment and mode this Model was built with.
  std::map<std::string, Scores> cache_;
};

// Reads scorer.doc() before the first advance, so the scorer must already sit on its first match.
// Collects docs until TERMINATED.
Scores walk(Scorer& scorer) {
  Scores out;
  for (DocId d = scorer.doc(); d != TERMINATED; d = scorer.advance()) out[d] = scorer.score();
  return out;
}

// Built once on first call from a fixed seed (11), so every test sees the same three segments of
// 700, 300 and 40 random docs.
const test::TestIndex& shared_index() {
  static const test::TestIndex index = [] {
    std::mt19937 rng(11);
    return test::build_index({test::random_docs(rng, 700), test::random_docs(rng, 300), test::random_docs(rng, 40)});
  }();
  return index;
}

struct Row {
  const char* name;
  Q query;
};

const std::vector<Row>& rows() {
  // The rows cover the edge cases the model distinguishes: no clause, only MustNot, lone clauses
  // of each kind, groups of Must and Should, exclusions, a Should fully covered by its MustNot,
  // and a nested query.
  static const std::vector<Row> table = {
      {"no clause", b({})},
      {"must not only", b({{Occur::MustNot, w("a")}, {Occur::MustNot, w("b")}})},
      {"lone must not", b({{Occur::MustNot, w("c")}})},
      {"lone should", b({{Occur::Should, w("c")}})},
      {"lone must", b({{Occur::Must, w("d")}})},
      {"two should", b({{Occur::Should, w("c")}, {Occur::Should, w("d")}})},
      {"three should", b({{Occur::Should, w("b")}, {Occur::Should, w("c")}, {Occur::Should, w("e")}})},
      {"two must", b({{Occur::Must, w("a")}, {Occur::Must, w("b")}})},
      {"must and should", b({{Occur::Must, w("a")}, {Occur::Should, w("c")}})},
      {"should minus must not", b({{Occur::Should, w("c")}, {Occur::Should, w("d")}, {Occur::MustNot, w("a")}})},
      {"must should must not", b({{Occur::Must, w("b")}, {Occur::Should, w("c")}, {Occur::MustNot, w("d")}})},
      {"should and a must not covering it", b({{Occur::Should, w("f")}, {Occur::MustNot, w("f")}})},
      {"nested", b({{Occur::Should, b({{Occur::Must, w("a")}, {Occur::Must, w("c")}})}, {Occur::Should, w("e")}})},
  };
  return table;
}

// For scoring on and off, each row and each segment, the model's verdict on every doc below
// max_doc must equal what the scorer, count and for_each_no_score report.
TEST(BooleanWeight, GroupingRulesAgainstTheTermScores) {
  const test::TestIndex& t = shared_index();
  for (bool scoring : {true, false}) {
    const ScoringMode mode =
        scoring ? ScoringMode::enabled(*t.searcher) : ScoringMode::disabled(t.searcher->schema(), t.searcher.get());
    for (const Row& row : rows()) {
      auto weight = to_query(row.query, t.body)->weight(mode);
      ASSERT_TRUE(weight.has_value()) << row.name;
      for (uint32_t ord = 0; ord < 3; ++ord) {
        // A fresh Model per segment, because its cache holds one segment's term scores.
        Model model(t, mode, ord);
        Scores want;
        for (DocId d = 0; d < t.segment(ord).max_doc(); ++d) {
          if (auto s = model.eval(row.query, d)) want[d] = *s;
        }
        // Boost 1.0 leaves scores unscaled, so they compare directly with the model.
        auto scorer = (*weight)->scorer(t.segment(ord), 1.0f);
        ASSERT_TRUE(scorer.has_value());
        const Scores got = walk(**scorer);
        ASSERT_EQ(got.size(), want.size()) << row.name << " scoring " << scoring << " segment " << ord;
        for (const auto& [doc, score] : want) {
          ASSERT_TRUE(got.contains(doc)) << row.name << " doc " << doc;
          EXPECT_FLOAT_EQ(got.at(doc), score) << row.name << " scoring " << scoring << " doc " << doc;
        }
        // count and for_each_no_score must agree with the model on how many docs match.
        auto count = (*weight)->count(t.segment(ord));
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, want.size()) << row.name;
        std::vector<DocId> listed;
        ASSERT_TRUE((*weight)->for_each_no_score(t.segment(ord), [&](std::span<const DocId> ids) {
          listed.insert(listed.end(), ids.begin(), ids.end());
        }).has_value());
        EXPECT_EQ(listed.size(), want.size()) << row.name;
      }
    }
  }
}

// Deletes docs 0, 3, 6, … of segment 1 and expects count to skip them.
TEST(BooleanWeight, CountSkipsDeletedDocs) {
  const test::TestIndex& t = shared_index();
  const Q q = b({{Occur::Should, w("c")}, {Occur::Should, w("d")}, {Occur::MustNot, w("e")}});
  const ScoringMode mode = ScoringMode::disabled(t.searcher->schema());
  auto weight = to_query(q, t.body)->weight(mode);
  ASSERT_TRUE(weight.has_value());
  std::vector<DocId> deleted;
  for (DocId d = 0; d < t.segment(1).max_doc(); d += 3) deleted.push_back(d);
  const SegmentReader reader = test::reader_with_deletes(t, 1, deleted);
  Model model(t, mode, 1);
  uint32_t alive_matches = 0;
  // The model ignores deletions, so d % 3 != 0 applies the same deletions the reader was given.
  for (DocId d = 0; d < reader.max_doc(); ++d) alive_matches += d % 3 != 0 && model.eval(q, d) ? 1 : 0;
  // Makes sure the comparison is not trivially zero against zero.
  EXPECT_GT(alive_matches, 0u);
  EXPECT_EQ((*weight)->count(reader), alive_matches);
}

// Checks scores to the bit: a doc found by both Should terms must score exactly c + d in one
// addition, and a doc found by only one must score exactly that term's score.
TEST(BooleanWeight, SumsAndBoostsToTheBit) {
  const test::TestIndex& t = shared_index();
  const ScoringMode mode = ScoringMode::enabled(*t.searcher);
  auto c = to_query(w("c"), t.body)->weight(mode);
  auto d = to_query(w("d"), t.body)->weight(mode);
  auto both = to_query(b({{Occur::Should, w("c")}, {Occur::Should, w("d")}}), t.body)->weight(mode);
  auto lone = to_query(b({{Occur::Must, w("c")}}), t.body)->weight(mode);
  ASSERT_TRUE(c && d && both && lone);
  const SegmentReader& reader = t.segment(0);
  Scores sc, sd, sboth;
  ASSERT_TRUE((*c)->for_each(reader, [&](DocId doc, Score s) { sc[doc] = s; }).has_value());
  ASSERT_TRUE((*d)->for_each(reader, [&](DocId doc, Score s) { sd[doc] = s; }).has_value());
  ASSERT_TRUE((*both)->for_each(reader, [&](DocId doc, Score s) { sboth[doc] = s; }).has_value());
  size_t shared = 0;
  for (const auto& [doc, score] : sboth) {
    const bool in_c = sc.contains(doc), in_d = sd.contains(doc);
    shared += in_c && in_d ? 1 : 0;
    const Score expected = in_c && in_d ? sc.at(doc) + sd.at(doc) : in_c ? sc.at(doc) : sd.at(doc);
    EXPECT_EQ(bits(score), bits(expected)) << doc;
  }
  // At least one doc must have both terms, so the summing path is exercised.
  EXPECT_GT(shared, 0u);
  // A lone clause is that clause's scorer, boost included.
  auto boosted = (*lone)->scorer(reader, 2.5f);
  // The same 2.5 boost is given to the term scorer, so the two walks must agree bit for bit.
  auto term_boosted = (*c)->scorer(reader, 2.5f);
  ASSERT_TRUE(boosted && term_boosted);
  const Scores got = walk(**boosted), want = walk(**term_boosted);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [doc, score] : want) EXPECT_EQ(bits(got.at(doc)), bits(score));
}

// The explanation of a doc must exist only when the model says it matches. Its value equals the
// model's score, and it holds one detail per matching Should clause. With scoring off it is a
// fixed 1.0 with no details.
TEST(BooleanWeight, Explanations) {
  const test::TestIndex& t = shared_index();
  const Q q = b({{Occur::Should, w("c")}, {Occur::Should, w("d")}, {Occur::MustNot, w("a")}});
  auto weight = to_query(q, t.body)->weight(ScoringMode::enabled(*t.searcher));
  auto off = to_query(q, t.body)->weight(ScoringMode::disabled(t.searcher->schema()));
  ASSERT_TRUE(weight && off);
  const SegmentReader& reader = t.segment(0);
  Model model(t, ScoringMode::enabled(*t.searcher), 0);
  Model c_only(t, ScoringMode::enabled(*t.searcher), 0);
  bool saw_match = false, saw_excluded = false;
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    auto explanation = (*weight)->explain(reader, doc);
    auto plain = (*off)->explain(reader, doc);
    const std::optional<Score> expected = model.eval(q, doc);
    if (!expected) {
      ASSERT_FALSE(explanation.has_value());
      // A non-matching doc gives an error whose text names the doc id, e.g. "Document #(7) does
      // not match".
      EXPECT_EQ(*explanation.error().text(), "Document #(" + std::to_string(doc) + ") does not match");
      EXPECT_FALSE(plain.has_value());
      // Records that some doc was excluded only by the MustNot on "a" while "c" matched it, so the
      // exclusion path was exercised.
      saw_excluded = saw_excluded || (c_only.eval(w("c"), doc) && model.eval(w("a"), doc));
      continue;
    }
    saw_match = true;
    ASSERT_TRUE(explanation.has_value());
    EXPECT_EQ(explanation->description(), "BooleanClause. sum of ...");
    EXPECT_EQ(bits(explanation->value()), bits(*expected));
    // One detail per matching Should clause, none for MustNot.
    const size_t matching = (model.eval(w("c"), doc) ? 1 : 0) + (model.eval(w("d"), doc) ? 1 : 0);
    EXPECT_EQ(explanation->details().size(), matching);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->description(), "BooleanQuery with no scoring");
    // With scoring off, the explanation carries a constant 1.0 instead of a sum.
    EXPECT_EQ(plain->value(), 1.0f);
    EXPECT_FALSE(plain->has_details());
  }
  EXPECT_TRUE(saw_match);
  EXPECT_TRUE(saw_excluded);
}

// Block-max WAND over the term scorers of each segment must return exactly
// the top-k of a full scan, though every segment's block maxima were ranked
// with that segment's own average field length and the search uses the
// whole index's.
TEST(BooleanWeight, PruningMatchesAFullScan) {
  const test::TestIndex& t = shared_index();
  Q basic = b({{Occur::Should, w("c")}, {Occur::Should, w("e")}});
  // Basic record option makes both term clauses work without term frequencies.
  for (auto& clause : basic.clauses) clause.second.option = IndexRecordOption::Basic;
  const std::vector<std::pair<const char*, Q>> queries = {
      {"common and rare", b({{Occur::Should, w("a")}, {Occur::Should, w("f")}})},
      {"two mid", b({{Occur::Should, w("c")}, {Occur::Should, w("d")}})},
      {"three terms", b({{Occur::Should, w("a")}, {Occur::Should, w("b")}, {Occur::Should, w("g")}})},
      {"without frequencies", basic},
      {"not a term union", b({{Occur::Must, w("a")}, {Occur::Should, w("b")}})},
  };
  for (const auto& [name, q] : queries) {
    auto weight = to_query(q, t.body)->weight(ScoringMode::enabled(*t.searcher));
    ASSERT_TRUE(weight.has_value());
    for (uint32_t ord = 0; ord < 3; ++ord) {
      auto scorer = (*weight)->scorer(t.segment(ord), 1.0f);
      ASSERT_TRUE(scorer.has_value());
      const Scores all = walk(**scorer);
      for (size_t k : {1u, 10u, 50u}) {
        test::TopK top(k);
        // Starts from threshold -1.0, so every doc can enter at first. The callback returns TopK's
        // current entry threshold, which lets the weight skip blocks that cannot beat it.
        ASSERT_TRUE((*weight)->for_each_pruning(-1.0f, t.segment(ord), [&](DocId doc, Score score) {
          return top.collect(doc, score);
        }).has_value());
        // The expected hits are the brute top-k of the full, unpruned scan of the same segment.
        const std::vector<test::Hit> got = top.sorted(), want = test::brute_top_k(all, k);
        // Sums of three terms may be added in another order: compare within
        // rounding, the documents exactly.
        ASSERT_EQ(got.size(), want.size()) << name;
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].doc, want[i].doc) << name << " segment " << ord << " k " << k;
          EXPECT_FLOAT_EQ(got[i].score, want[i].score) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
