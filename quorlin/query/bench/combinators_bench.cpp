// Union and intersection over two and three postings-like lists of sorted
// random doc ids: one rare term (1%), one common (10%), one very common
// (30%) over a million documents.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quorlin/query/intersection.h"
#include "quorlin/query/union.h"

namespace quorlin {
namespace {

constexpr uint32_t kMaxDoc = 1'000'000;

// A postings-like scorer over a shared list: inline advance, a galloping
// seek, a score from the doc id, final so combinators call it directly.
class ListScorer final : public Scorer {
 public:
  explicit ListScorer(const std::vector<DocId>* docs) : docs_(docs) {}
  DocId advance() final {
    ++pos_;
    return doc();
  }
  // Galloping from the current position, so a seek never moves backwards: probes pos_, pos_+1,
  // pos_+3, pos_+7, ..., keeping pos_ at the last probe still below target, then steps linearly.
  // E.g. from 0 with the target first reached at index 5, the probes are 0, 1, 3 and 7, leaving
  // pos_ at 3, then the scan goes 3, 4, 5.
  DocId seek(DocId target) final {
    const auto& d = *docs_;
    size_t step = 1;
    size_t hi = pos_;
    while (hi < d.size() && d[hi] < target) {
      pos_ = hi;
      hi += step;
      step *= 2;
    }
    while (pos_ < d.size() && d[pos_] < target) ++pos_;
    return doc();
  }
  DocId doc() const final { return pos_ < docs_->size() ? (*docs_)[pos_] : TERMINATED; }
  uint32_t size_hint() const final { return static_cast<uint32_t>(docs_->size()); }
  // The low three bits give 0 to 7, so scores run from 0.5 to 1.375 in steps of 0.125; doc 13
  // scores 5 * 0.125 + 0.5 = 1.125.
  Score score() final { return static_cast<Score>(doc() & 7) * 0.125f + 0.5f; }

 private:
  const std::vector<DocId>* docs_;
  size_t pos_ = 0;
};

const std::vector<DocId>& list(int which) {
  // Built once with a fixed seed, so every run sees the same lists: index 0 at 1%, 1 at 10%, 2 at
  // 30%.
  static const std::vector<std::vector<DocId>> lists = [] {
    std::mt19937 rng(11);
    std::vector<std::vector<DocId>> out;
    for (double density : {0.01, 0.10, 0.30}) {
      std::bernoulli_distribution take(density);
      std::vector<DocId> docs;
      for (DocId d = 0; d < kMaxDoc; ++d) {
        if (take(rng)) docs.push_back(d);
      }
      out.push_back(std::move(docs));
    }
    return out;
  }();
  return lists[static_cast<size_t>(which)];
}

template <class C>
void BM_Union(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  size_t docs = 0;
  for (auto _ : state) {
    std::vector<ListScorer> members;
    // The last member is always the 30% list: two members are lists 0 and 2, three are 0, 1 and 2.
    for (int i = 0; i < n; ++i) members.emplace_back(&list(i + 1 == n ? 2 : i));
    Union<ListScorer, C> u(std::move(members));
    float total = 0.0f;
    for (DocId d = u.doc(); d != TERMINATED; d = u.advance()) {
      total += u.score();
      ++docs;
    }
    benchmark::DoNotOptimize(total);
  }
  // `docs` sums over all iterations; kIsRate divides it by the elapsed time.
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(docs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Union<SumScoreCombiner>)->Arg(2)->Arg(3);
BENCHMARK(BM_Union<NoScoreCombiner>)->Arg(2)->Arg(3);

void BM_UnionCount(benchmark::State& state) {
  for (auto _ : state) {
    // Scorers are rebuilt inside the timed loop because each pass moves their cursors to the end.
    std::vector<ListScorer> members;
    for (int i = 0; i < 3; ++i) members.emplace_back(&list(i));
    Union<ListScorer, NoScoreCombiner> u(std::move(members));
    benchmark::DoNotOptimize(u.count_including_deleted());
  }
}
BENCHMARK(BM_UnionCount);

void BM_Intersection(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool direct = state.range(1) != 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Scorer>> members;
    // Unlike the union, two members here are lists 0 and 1.
    for (int i = 0; i < n; ++i) members.push_back(std::make_unique<ListScorer>(&list(i)));
    auto s = direct ? build_intersection<ListScorer>(std::move(members)) : build_intersection(std::move(members));
    float total = 0.0f;
    for (DocId d = s->doc(); d != TERMINATED; d = s->advance()) total += s->score();
    benchmark::DoNotOptimize(total);
  }
}
// Second argument: leaders unboxed (1) or called through their boxes (0).
BENCHMARK(BM_Intersection)->Args({2, 0})->Args({2, 1})->Args({3, 0})->Args({3, 1});

}  // namespace
}  // namespace quorlin
