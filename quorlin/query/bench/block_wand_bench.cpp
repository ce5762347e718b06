// Top-10 collection over unions of two and three terms on a million
// documents: block-max WAND against the exhaustive walk of the union that
// scores every document, and the single-term block pruning against a plain
// scan. Terms are a rare one (0.5% of docs, high idf), a common one (10%)
// and a very common one (40%, low idf); scores follow BM25's shape from
// random term frequencies and lengths, blocks hold 128 docs with their true
// maxima, and max_score is BM25's loose bound over all lengths, as for a
// real term scorer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "quorlin/query/block_wand.h"
#include "quorlin/query/score_combiner.h"
#include "quorlin/query/union.h"

namespace quorlin {
namespace {

constexpr uint32_t kMaxDoc = 1'000'000;
constexpr size_t kBlockLen = 128;
constexpr size_t kTopK = 10;

struct TermData {
  std::vector<DocId> docs;
  std::vector<Score> scores;
  std::vector<DocId> block_last;
  std::vector<Score> block_max;
  Score max_score = 0.0f;
};

TermData make_term(uint32_t seed, double density, Score weight) {
  std::mt19937 rng(seed);
  std::bernoulli_distribution take(density);
  std::geometric_distribution<int> extra_tf(0.6);
  std::uniform_real_distribution<float> norm(0.4f, 3.0f);
  TermData t;
  for (DocId d = 0; d < kMaxDoc; ++d) {
    if (!take(rng)) continue;
    const float tf = static_cast<float>(1 + extra_tf(rng));
    t.docs.push_back(d);
    t.scores.push_back(tf / (norm(rng) + tf) * weight);
  }
  for (size_t start = 0; start < t.docs.size(); start += kBlockLen) {
    const size_t end = std::min(start + kBlockLen, t.docs.size());
    t.block_last.push_back(t.docs[end - 1]);
    t.block_max.push_back(*std::max_element(t.scores.begin() + static_cast<ptrdiff_t>(start),
                                            t.scores.begin() + static_cast<ptrdiff_t>(end)));
  }
  t.max_score = weight;  // tf / (norm + tf) tends to 1
  return t;
}

const TermData& term(int which) {
  static const std::vector<TermData> terms = {
      make_term(1, 0.005, 5.3f * 2.2f),
      make_term(2, 0.10, 2.3f * 2.2f),
      make_term(3, 0.40, 0.9f * 2.2f),
  };
  return terms[static_cast<size_t>(which)];
}

// A term-scorer-like cursor over shared data: inline advance, a binary-search
// seek, and the block interface over precomputed maxima.
class FakeTermScorer final : public Scorer {
 public:
  explicit FakeTermScorer(const TermData* t) : t_(t) {}

  DocId advance() final {
    ++pos_;
    if (pos_ % kBlockLen == 0) block_ = std::max(block_, pos_ / kBlockLen);
    return doc();
  }
  DocId seek(DocId target) final {
    const auto& d = t_->docs;
    const auto from = d.begin() + static_cast<ptrdiff_t>(std::min(pos_, d.size()));
    pos_ = static_cast<size_t>(std::lower_bound(from, d.end(), target) - d.begin());
    block_ = std::max(block_, pos_ / kBlockLen);
    return doc();
  }
  DocId doc() const final { return pos_ < t_->docs.size() ? t_->docs[pos_] : TERMINATED; }
  uint32_t size_hint() const final { return static_cast<uint32_t>(t_->docs.size()); }
  Score score() final { return t_->scores[pos_]; }

  Score block_max_score() { return block_ < t_->block_max.size() ? t_->block_max[block_] : 0.0f; }
  DocId last_doc_in_block() const { return block_ < t_->block_last.size() ? t_->block_last[block_] : TERMINATED; }
  void shallow_seek(DocId target) {
    while (block_ < t_->block_last.size() && t_->block_last[block_] < target) ++block_;
  }
  Score max_score() const { return t_->max_score; }

 private:
  const TermData* t_;
  size_t pos_ = 0;
  size_t block_ = 0;
};

// The k best scores seen; the threshold is the k-th once k are in.
class TopScores {
 public:
  TopScores() {
    std::vector<Score> storage;
    storage.reserve(kTopK + 1);
    heap_ = Heap(std::greater<>(), std::move(storage));
  }
  Score push(Score score) {
    heap_.push(score);
    if (heap_.size() > kTopK) heap_.pop();
    return heap_.size() == kTopK ? heap_.top() : 0.0f;
  }

 private:
  using Heap = std::priority_queue<Score, std::vector<Score>, std::greater<>>;
  Heap heap_;
};

std::vector<FakeTermScorer> scorers_of(const std::vector<int>& terms) {
  std::vector<FakeTermScorer> out;
  for (int t : terms) out.emplace_back(&term(t));
  return out;
}

const std::vector<std::vector<int>> kQueries = {{0, 1}, {1, 2}, {0, 1, 2}};

void set_label(benchmark::State& state, const std::vector<int>& terms) {
  static const char* const kNames[] = {"rare", "common", "frequent"};
  std::string label;
  for (int t : terms) {
    if (!label.empty()) label += "+";
    label += kNames[t];
  }
  state.SetLabel(label);
}

void BM_BlockWandTop10(benchmark::State& state) {
  const auto& terms = kQueries[static_cast<size_t>(state.range(0))];
  set_label(state, terms);
  size_t hits = 0;
  for (auto _ : state) {
    TopScores top;
    block_wand(scorers_of(terms), 0.0f, [&](DocId, Score score) {
      ++hits;
      return top.push(score);
    });
  }
  state.counters["hits/query"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BlockWandTop10)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ExhaustiveUnionTop10(benchmark::State& state) {
  const auto& terms = kQueries[static_cast<size_t>(state.range(0))];
  set_label(state, terms);
  for (auto _ : state) {
    TopScores top;
    Score threshold = 0.0f;
    Union<FakeTermScorer, SumScoreCombiner> u(scorers_of(terms));
    for (DocId d = u.doc(); d != TERMINATED; d = u.advance()) {
      const Score score = u.score();
      if (score > threshold) threshold = top.push(score);
    }
    benchmark::DoNotOptimize(threshold);
  }
}
BENCHMARK(BM_ExhaustiveUnionTop10)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SingleTermPruningTop10(benchmark::State& state) {
  const TermData* t = &term(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TopScores top;
    block_wand_single_scorer(FakeTermScorer(t), 0.0f, [&](DocId, Score score) { return top.push(score); });
  }
}
BENCHMARK(BM_SingleTermPruningTop10)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_SingleTermScanTop10(benchmark::State& state) {
  const TermData* t = &term(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TopScores top;
    Score threshold = 0.0f;
    FakeTermScorer s(t);
    for (DocId d = s.doc(); d != TERMINATED; d = s.advance()) {
      const Score score = s.score();
      if (score > threshold) threshold = top.push(score);
    }
    benchmark::DoNotOptimize(threshold);
  }
}
BENCHMARK(BM_SingleTermScanTop10)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlin
