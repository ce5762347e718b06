#include "quorlin/query/block_wand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "quorlin/query/term_scorer.h"
#include "term_postings.h"

namespace quorlin {
namespace {

struct Posting {
  DocId doc;
  Score score;
};

struct Hit {
  DocId doc;
  Score score;
  friend bool operator==(const Hit&, const Hit&) = default;
};

[[maybe_unused]] void PrintTo(const Hit& hit, std::ostream* os) { *os << "(" << hit.doc << ", " << hit.score << ")"; }

// What a fake scorer did, shared by the fakes of one test because the walks
// consume their scorers.
struct Trace {
  std::vector<std::string> seeks;  // "B.seek(9)", in call order
};

// A term scorer over a sorted list of (doc, score) cut into blocks of
// `block_len`, with true block maxima plus an optional slack. It keeps its
// block cursor apart from its doc cursor as a real term scorer does, and
// fails the test when a walk breaks the protocol: a seek that would have to
// land before the block already reached by shallow_seek (a real scorer would
// skip documents there), or a score on TERMINATED.
class BlockScorer {
 public:
  BlockScorer(std::string name, std::vector<Posting> postings, size_t block_len, Trace* trace,
              Score max_slack = 0.0f, Score block_slack = 0.0f)
      : name_(std::move(name)), postings_(std::move(postings)), block_len_(block_len), trace_(trace) {
    for (size_t start = 0; start < postings_.size(); start += block_len_) {
      const size_t end = std::min(start + block_len_, postings_.size());
      Score best = 0.0f;
      for (size_t i = start; i < end; ++i) best = std::max(best, postings_[i].score);
      block_max_.push_back(best + block_slack);
      block_last_.push_back(postings_[end - 1].doc);
      max_score_ = std::max(max_score_, best + block_slack);
    }
    max_score_ += max_slack;
    enter_block();
  }

  DocId doc() const { return pos_ < postings_.size() ? postings_[pos_].doc : TERMINATED; }
  DocId advance() {
    if (pos_ < postings_.size()) ++pos_;
    if (pos_ < postings_.size() && pos_ / block_len_ < block_) ADD_FAILURE() << name_ << ": advance behind its block";
    enter_block();
    return doc();
  }
  DocId seek(DocId target) {
    if (trace_ != nullptr) trace_->seeks.push_back(name_ + ".seek(" + std::to_string(target) + ")");
    size_t p = pos_;
    while (p < postings_.size() && postings_[p].doc < target) ++p;
    if (p < postings_.size() && p / block_len_ < block_) {
      ADD_FAILURE() << name_ << ": seek(" << target << ") behind its block";
    }
    pos_ = p;
    enter_block();
    return doc();
  }
  Score score() {
    if (pos_ >= postings_.size()) {
      ADD_FAILURE() << name_ << ": score on TERMINATED";
      return 0.0f;
    }
    ++score_calls_;
    return postings_[pos_].score;
  }
  Score block_max_score() { return block_ < block_max_.size() ? block_max_[block_] : 0.0f; }
  DocId last_doc_in_block() const { return block_ < block_last_.size() ? block_last_[block_] : TERMINATED; }
  void shallow_seek(DocId target) {
    while (block_ < block_last_.size() && block_last_[block_] < target) ++block_;
  }
  Score max_score() const { return max_score_; }

  // Blocks in which the doc cursor stood, in order (a real scorer decodes these).
  const std::vector<size_t>& decoded() const { return decoded_; }
  int score_calls() const { return score_calls_; }

 private:
  void enter_block() {
    block_ = pos_ < postings_.size() ? pos_ / block_len_ : block_last_.size();
    if (block_ < block_last_.size() && (decoded_.empty() || decoded_.back() != block_)) decoded_.push_back(block_);
  }

  std::string name_;
  std::vector<Posting> postings_;
  size_t block_len_;
  Trace* trace_;
  std::vector<Score> block_max_;
  std::vector<DocId> block_last_;
  Score max_score_ = 0.0f;
  size_t pos_ = 0;
  size_t block_ = 0;
  std::vector<size_t> decoded_;
  int score_calls_ = 0;
};

// The fakes are consumed by the walks; tests that look at them afterwards
// walk copies through this wrapper, which forwards to a fake they keep.
class Borrowed {
 public:
  explicit Borrowed(BlockScorer* scorer) : s_(scorer) {}
  DocId doc() const { return s_->doc(); }
  DocId advance() { return s_->advance(); }
  DocId seek(DocId target) { return s_->seek(target); }
  Score score() { return s_->score(); }
  Score block_max_score() { return s_->block_max_score(); }
  DocId last_doc_in_block() const { return s_->last_doc_in_block(); }
  void shallow_seek(DocId target) { s_->shallow_seek(target); }
  Score max_score() const { return s_->max_score(); }

 private:
  BlockScorer* s_;
};

std::vector<Borrowed> borrow(std::vector<BlockScorer>& scorers) {
  std::vector<Borrowed> out;
  for (BlockScorer& s : scorers) out.emplace_back(&s);
  return out;
}

// A top-k collector: the threshold is the k-th best score reported so far,
// or the initial one until k scores are in (k 0: never raised).
class TopK {
 public:
  TopK(size_t k, Score initial) : k_(k), initial_(initial) {}
  Score operator()(DocId doc, Score score) {
    hits.push_back({doc, score});
    if (k_ == 0) return initial_;
    best_.push(score);
    if (best_.size() > k_) best_.pop();
    return best_.size() == k_ ? std::max(initial_, best_.top()) : initial_;
  }
  std::vector<Hit> hits;

 private:
  size_t k_;
  Score initial_;
  std::priority_queue<Score, std::vector<Score>, std::greater<>> best_;
};

// Every document of the lists in order, with the sum of its scores,
// offered to the collector when it beats the threshold in force.
std::vector<Hit> brute_force(const std::vector<std::vector<Posting>>& lists, Score threshold, TopK collector) {
  std::map<DocId, Score> sums;
  for (const auto& list : lists) {
    for (const Posting& p : list) sums[p.doc] += p.score;
  }
  for (const auto& [doc, score] : sums) {
    if (score > threshold) threshold = collector(doc, score);
  }
  return collector.hits;
}

TEST(BlockWand, WorkedExample) {
  // A (max 0.6) on doc 3 and B (max 0.7) on doc 5, threshold 1.0: the pivot
  // is B's doc 5, and the blocks holding doc 5 decide what moves.
  struct Case {
    const char* name;
    std::vector<Posting> a;
    std::vector<Posting> b;
    const char* first_seek;
    std::vector<Hit> expected;
  };
  const Case cases[] = {
      // Bounds 0.4 + 0.5 = 0.9: B jumps past the earlier block end (A's, 8).
      {"blocks too weak", {{3, 0.3f}, {8, 0.4f}, {12, 0.6f}}, {{5, 0.5f}, {9, 0.3f}, {20, 0.7f}}, "B.seek(9)", {}},
      // Bounds 0.5 + 0.7 = 1.2: A is aligned on 5 and both are scored there.
      {"blocks strong enough",
       {{3, 0.2f}, {5, 0.5f}, {12, 0.6f}},
       {{5, 0.7f}, {9, 0.3f}, {20, 0.7f}},
       "A.seek(5)",
       {{5, 0.5f + 0.7f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    std::vector<BlockScorer> scorers;
    scorers.emplace_back("A", c.a, 2, &trace);
    scorers.emplace_back("B", c.b, 2, &trace);
    TopK topk(0, 1.0f);
    block_wand(std::move(scorers), 1.0f, topk);
    ASSERT_FALSE(trace.seeks.empty());
    EXPECT_EQ(trace.seeks.front(), c.first_seek);
    EXPECT_EQ(topk.hits, c.expected);
  }
}

TEST(BlockWand, ThresholdsAgainstScoresOfThreeTerms) {
  const std::vector<std::vector<Posting>> lists = {
      {{1, 0.5f}, {4, 1.0f}, {9, 0.25f}},
      {{1, 0.25f}, {5, 2.0f}, {9, 0.25f}},
      {{2, 0.75f}, {9, 0.5f}},
  };
  struct Case {
    const char* name;
    Score threshold;
    std::vector<Hit> expected;
  };
  const Case cases[] = {
      {"below every score", -1.0f, {{1, 0.75f}, {2, 0.75f}, {4, 1.0f}, {5, 2.0f}, {9, 1.0f}}},
      // 1.0 itself is not reported.
      {"equal to some scores", 1.0f, {{5, 2.0f}}},
      {"above every max sum", 4.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BlockScorer> scorers;
    for (size_t i = 0; i < lists.size(); ++i) scorers.emplace_back(std::string(1, char('A' + i)), lists[i], 2, nullptr);
    TopK topk(0, c.threshold);
    block_wand(std::move(scorers), c.threshold, topk);
    EXPECT_EQ(topk.hits, c.expected);
  }
}

TEST(BlockWand, ThresholdNoMaxSumBeatsTouchesNoPostings) {
  Trace trace;
  std::vector<BlockScorer> scorers;
  scorers.emplace_back("A", std::vector<Posting>{{1, 1.0f}}, 2, &trace);
  scorers.emplace_back("B", std::vector<Posting>{{1, 1.0f}}, 2, &trace);
  block_wand(borrow(scorers), 2.0f, [](DocId, Score) -> Score {
    ADD_FAILURE() << "no document can beat 2.0";
    return 2.0f;
  });
  EXPECT_TRUE(trace.seeks.empty());
  EXPECT_EQ(scorers[0].score_calls() + scorers[1].score_calls(), 0);
}

TEST(BlockWand, AmongEqualMaxScoresTheLaterEntryMoves) {
  // Both stand on doc 0 with max 1.0; their blocks bound doc 0..1 by 0.5,
  // below 1.5, so one of them is moved: the later one in list order.
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "Y first" : "X first");
    Trace trace;
    std::vector<BlockScorer> scorers;
    scorers.emplace_back("X", std::vector<Posting>{{0, 0.25f}, {1, 0.25f}, {2, 1.0f}}, 2, &trace);
    scorers.emplace_back("Y", std::vector<Posting>{{0, 0.25f}, {1, 0.25f}, {3, 1.0f}}, 2, &trace);
    if (swapped) std::swap(scorers[0], scorers[1]);
    TopK topk(0, 1.5f);
    block_wand(std::move(scorers), 1.5f, topk);
    ASSERT_FALSE(trace.seeks.empty());
    EXPECT_EQ(trace.seeks.front(), swapped ? "X.seek(2)" : "Y.seek(2)");
    EXPECT_TRUE(topk.hits.empty());
  }
}

TEST(BlockWand, SkipsWhatCannotBeatTheThreshold) {
  // A common weak term over every doc and a rare strong one at doc 500: once
  // doc 0 raised the top-1 threshold, only the block holding doc 500 of the
  // common term is entered and scored.
  std::vector<Posting> common;
  for (DocId d = 0; d < 1000; ++d) common.push_back({d, 0.125f});
  std::vector<BlockScorer> scorers;
  scorers.emplace_back("common", common, 8, nullptr);
  scorers.emplace_back("rare", std::vector<Posting>{{500, 3.0f}}, 8, nullptr);
  TopK topk(1, 0.0f);
  block_wand(borrow(scorers), 0.0f, topk);
  EXPECT_EQ(topk.hits, (std::vector<Hit>{{0, 0.125f}, {500, 3.125f}}));
  EXPECT_EQ(scorers[0].decoded(), (std::vector<size_t>{0, 62}));
  EXPECT_EQ(scorers[0].score_calls(), 2);
}

TEST(BlockWand, BlockBoundsAvoidScoringWeakBlocks) {
  // Each term's max (1.0) lets any doc pass the pivot test at 1.5, but only
  // the block of doc 100 has a bound above it in both terms.
  std::vector<Posting> a;
  std::vector<Posting> b;
  for (DocId d = 0; d < 128; ++d) {
    a.push_back({d, d == 100 ? 1.0f : 0.25f});
    b.push_back({d, d == 100 || d == 20 ? 1.0f : 0.25f});
  }
  std::vector<BlockScorer> scorers;
  scorers.emplace_back("A", a, 16, nullptr);
  scorers.emplace_back("B", b, 16, nullptr);
  TopK topk(0, 1.5f);
  block_wand(borrow(scorers), 1.5f, topk);
  EXPECT_EQ(topk.hits, (std::vector<Hit>{{100, 2.0f}}));
  EXPECT_EQ(scorers[0].score_calls(), 16);
  EXPECT_EQ(scorers[1].score_calls(), 16);
  // Advancing past doc 111 enters block 7, which is then passed over.
  EXPECT_EQ(scorers[0].decoded(), (std::vector<size_t>{0, 6, 7}));
}

TEST(BlockWandSingleScorer, SkipsBlocksBelowTheThreshold) {
  // Blocks of two with maxima 1.0, 0.5, 0.75 and 2.0.
  const std::vector<Posting> postings = {{0, 1.0f}, {1, 0.5f}, {2, 0.25f}, {3, 0.5f},
                                         {4, 0.75f}, {5, 0.5f}, {6, 2.0f}, {7, 1.0f}};
  struct Case {
    const char* name;
    size_t k;  // 0: the threshold stays
    std::vector<Hit> expected;
    std::vector<size_t> decoded;
  };
  const Case cases[] = {
      // The block whose max equals 0.75 is scanned, its doc at 0.75 not reported.
      {"fixed threshold", 0, {{0, 1.0f}, {6, 2.0f}, {7, 1.0f}}, {0, 2, 3}},
      // Each report raises the threshold for the very next doc.
      {"top-1", 1, {{0, 1.0f}, {6, 2.0f}}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockScorer scorer("S", postings, 2, nullptr);
    TopK topk(c.k, 0.75f);
    // The form the weights pass.
    const std::function<Score(DocId, Score)> callback = std::ref(topk);
    block_wand_single_scorer(Borrowed(&scorer), 0.75f, callback);
    EXPECT_EQ(topk.hits, c.expected);
    EXPECT_EQ(scorer.decoded(), c.decoded);
  }
}

struct RandomCase {
  std::vector<std::vector<Posting>> lists;
  std::vector<size_t> block_lens;
  std::vector<Score> max_slacks;
  std::vector<Score> block_slacks;
  Score threshold;
  size_t k;
};

// Small random unions whose scores are multiples of 1/8, so every sum is
// exact whatever the order of its terms and the walks must match the brute
// force to the bit.
RandomCase random_case(uint32_t seed, size_t num_terms) {
  std::mt19937 rng(seed);
  auto pick = [&rng](auto&& options) {
    std::uniform_int_distribution<size_t> i(0, std::size(options) - 1);
    return options[i(rng)];
  };
  std::uniform_int_distribution<int> eighths(1, 31);
  std::uniform_int_distribution<uint32_t> max_doc(1, 400);
  RandomCase c;
  const uint32_t docs = max_doc(rng);
  for (size_t t = 0; t < num_terms; ++t) {
    std::bernoulli_distribution take(pick(std::vector<double>{0.01, 0.05, 0.2, 0.5, 0.9}));
    std::vector<Posting> list;
    for (DocId d = 0; d < docs; ++d) {
      if (take(rng)) list.push_back({d, static_cast<Score>(eighths(rng)) / 8.0f});
    }
    c.lists.push_back(std::move(list));
    c.block_lens.push_back(pick(std::vector<size_t>{1, 2, 3, 5, 8, 128}));
    c.max_slacks.push_back(pick(std::vector<Score>{0.0f, 0.0f, 0.5f, 4.0f}));
    c.block_slacks.push_back(pick(std::vector<Score>{0.0f, 0.0f, 0.125f, 1.0f}));
  }
  c.threshold = pick(std::vector<Score>{-1.0f, 0.0f, 1.0f, 2.5f, 4.0f, 6.0f});
  c.k = pick(std::vector<size_t>{0, 1, 1, 3, 10});
  return c;
}

std::vector<BlockScorer> scorers_of(const RandomCase& c) {
  std::vector<BlockScorer> out;
  for (size_t t = 0; t < c.lists.size(); ++t) {
    out.emplace_back(std::string(1, char('A' + t)), c.lists[t], c.block_lens[t], nullptr, c.max_slacks[t],
                     c.block_slacks[t]);
  }
  return out;
}

TEST(BlockWand, MatchesBruteForceOnRandomUnions) {
  for (uint32_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
    const RandomCase c = random_case(seed, 1 + seed % 5);
    SCOPED_TRACE("seed " + std::to_string(seed));
    TopK topk(c.k, c.threshold);
    block_wand(scorers_of(c), c.threshold, topk);
    EXPECT_EQ(topk.hits, brute_force(c.lists, c.threshold, TopK(c.k, c.threshold)));
  }
}

TEST(BlockWandSingleScorer, MatchesBruteForceOnRandomLists) {
  for (uint32_t seed = 1; seed <= 1000 && !HasFailure(); ++seed) {
    const RandomCase c = random_case(seed, 1);
    SCOPED_TRACE("seed " + std::to_string(seed));
    TopK topk(c.k, c.threshold);
    block_wand_single_scorer(std::move(scorers_of(c).front()), c.threshold, topk);
    EXPECT_EQ(topk.hits, brute_force(c.lists, c.threshold, TopK(c.k, c.threshold)));
  }
}

// Term scorers of one field over postings written by the engine's serializer:
// packed blocks of 128 with stored block maxima and a tail decoded on demand.
// The writer ranks block maxima with its segment's average field length; a
// search over several segments scores with another one.
struct FieldCase {
  const char* name;
  bool writer_has_norms;
  float search_average_ratio;  // search average / writer average
};
const FieldCase kFieldCases[] = {
    {"one segment", true, 1.0f},
    {"longer fields elsewhere", true, 3.0f},
    {"shorter fields elsewhere", true, 0.25f},
    {"blocks written without norms", false, 1.0f},
};

struct Field {
  std::vector<std::vector<test::DocFreq>> terms;
  std::vector<uint8_t> ids;  // fieldnorm id per doc, shared by the terms
  float writer_average;
  float search_average;
  bool writer_has_norms;

  std::vector<TermScorer> scorers() const {
    std::vector<TermScorer> out;
    for (const auto& docs : terms) {
      out.emplace_back(test::write_term(docs, writer_has_norms ? std::optional(test::norms_of(ids)) : std::nullopt,
                                        writer_average),
                       test::norms_of(ids), Bm25Weight::for_term(docs.size(), ids.size(), search_average),
                       BlockMaxRanking::with_average(writer_average));
    }
    return out;
  }
};

Field random_field(const FieldCase& c, std::mt19937& rng, size_t num_terms) {
  constexpr uint32_t kMaxDoc = 3000;
  Field field;
  std::uniform_int_distribution<size_t> df_choice(0, 3);
  for (size_t t = 0; t < num_terms; ++t) {
    const uint32_t dfs[] = {5, 140, 700, 2000};
    test::RandomTerm term = test::random_term(rng, kMaxDoc, dfs[df_choice(rng)]);
    if (t == 0) field.ids = std::move(term.fieldnorm_ids);
    field.terms.push_back(std::move(term.docs));
  }
  double total = 0;
  for (uint8_t id : field.ids) total += fieldnorm_id_to_length(id);
  field.writer_average = static_cast<float>(total / kMaxDoc);
  field.search_average = field.writer_average * c.search_average_ratio;
  field.writer_has_norms = c.writer_has_norms;
  return field;
}

// Each doc's term scores, in term order, from scorers walked to the end.
std::map<DocId, std::vector<Score>> scores_by_doc(std::vector<TermScorer> scorers) {
  std::map<DocId, std::vector<Score>> out;
  for (TermScorer& s : scorers) {
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) out[d].push_back(s.score());
  }
  return out;
}

TEST(BlockWand, MatchesBruteForceOverTwoTermScorers) {
  // Two scores add up to the same bits in either order, so top-k runs must
  // match to the bit.
  for (const FieldCase& c : kFieldCases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const Field field = random_field(c, rng, 2);
      std::vector<Posting> sums;
      for (const auto& [doc, scores] : scores_by_doc(field.scorers())) {
        sums.push_back({doc, scores.size() == 1 ? scores[0] : scores[0] + scores[1]});
      }
      for (size_t k : {1u, 10u, 100u}) {
        TopK topk(k, 0.0f);
        block_wand(field.scorers(), 0.0f, topk);
        EXPECT_EQ(topk.hits, brute_force({sums}, 0.0f, TopK(k, 0.0f))) << "k " << k;
      }
    }
  }
}

TEST(BlockWand, MatchesBruteForceOverThreeTermScorers) {
  // Three scores may round differently in another order, so thresholds sit
  // in clear gaps between the sums and scores are compared loosely.
  for (const FieldCase& c : kFieldCases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed + 100);
      const Field field = random_field(c, rng, 3);
      std::map<DocId, Score> sums;
      for (const auto& [doc, scores] : scores_by_doc(field.scorers())) {
        for (Score s : scores) sums[doc] += s;
      }
      std::vector<Score> sorted;
      for (const auto& [doc, sum] : sums) sorted.push_back(sum);
      std::sort(sorted.begin(), sorted.end());
      for (size_t quantile : {0u, 50u, 90u, 99u}) {
        size_t i = sorted.size() * quantile / 100;
        while (i + 1 < sorted.size() && sorted[i + 1] - sorted[i] < 1e-3f * sorted[i + 1]) ++i;
        const Score threshold = i + 1 < sorted.size() ? (sorted[i] + sorted[i + 1]) / 2 : sorted.back() + 1.0f;
        std::vector<Hit> expected;
        for (const auto& [doc, sum] : sums) {
          if (sum > threshold) expected.push_back({doc, sum});
        }
        TopK topk(0, threshold);
        block_wand(field.scorers(), threshold, topk);
        ASSERT_EQ(topk.hits.size(), expected.size()) << "threshold " << threshold;
        for (size_t h = 0; h < expected.size(); ++h) {
          EXPECT_EQ(topk.hits[h].doc, expected[h].doc);
          EXPECT_NEAR(topk.hits[h].score, expected[h].score, 1e-5f * expected[h].score);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorlin
