// Top-10 search over a generated index written by the index writer: term
// queries, and two- and three-term AND and OR queries, through the weights'
// pruning path (block-max bounds for terms, block-max WAND for OR, a scored
// walk of the intersection for AND). Each repetition times one query, the
// next of a fixed set of 64, so the aggregates give the median and the 95th
// percentile of a query's latency and "qps" the queries per second. The
// exhaustive variants score every match of the same queries: the baseline
// that pruning must beat.
//
// Corpus: 100,000 documents of 20 to 200 words drawn from a Zipf-like
// vocabulary of 20,000 words, in 4 segments.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "quorlin/index/index.h"
#include "quorlin/indexer/index_writer.h"
#include "quorlin/indexer/merge_policy.h"
#include "quorlin/query/boolean_query.h"
#include "quorlin/query/term_query.h"
#include "quorlin/reader/index_reader.h"
#include "quorlin/reader/searcher.h"
#include "quorlin/testing/ram_directory.h"

namespace quorlin {
namespace {

constexpr size_t kNumDocs = 100'000;
constexpr size_t kNumSegments = 4;
constexpr size_t kVocabulary = 20'000;
constexpr size_t kQueriesPerSet = 64;

std::string word(size_t rank) { return fmt::format("w{}", rank); }

struct Corpus {
  Field body;
  std::optional<Index> index;
  std::shared_ptr<const Searcher> searcher;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    SchemaBuilder builder;
    TextOptions options;
    options.indexing = TextFieldIndexing{}.set_index_option(IndexRecordOption::WithFreqs);
    out.body = builder.add_text_field("body", options);
    out.index = *Index::create(std::make_unique<RamDirectory>(), std::move(builder).build());
    // Zipf: rank r drawn with weight 1 / (r + 1).
    std::vector<double> weights(kVocabulary);
    for (size_t r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<size_t> length(20, 200);
    std::mt19937 rng(42);
    {
      IndexWriter writer = *IndexWriter::create(*out.index, 1, 200'000'000);
      writer.set_merge_policy(std::make_unique<NoMergePolicy>());
      for (size_t d = 0; d < kNumDocs; ++d) {
        std::string text;
        const size_t len = length(rng);
        for (size_t k = 0; k < len; ++k) {
          if (k != 0) text += ' ';
          text += word(pick(rng));
        }
        Document doc;
        doc.add_text(out.body, text);
        (void)writer.add_document(std::move(doc));
        if ((d + 1) % (kNumDocs / kNumSegments) == 0) (void)writer.commit();
      }
    }
    out.searcher = IndexReader::open(*out.index)->searcher();
    return out;
  }();
  return c;
}

enum class Shape { Term, And, Or };

// Terms of rank 0 to 999: frequent ones (common words) and middling ones.
std::vector<std::unique_ptr<Query>> queries(Shape shape, size_t num_terms) {
  const Corpus& c = corpus();
  std::mt19937 rng(7 + num_terms * 3 + static_cast<unsigned>(shape));
  std::uniform_int_distribution<size_t> rank(0, 999);
  std::vector<std::unique_ptr<Query>> out;
  for (size_t q = 0; q < kQueriesPerSet; ++q) {
    std::vector<std::unique_ptr<Query>> terms;
    for (size_t t = 0; t < num_terms; ++t) {
      terms.push_back(
          std::make_unique<TermQuery>(Term::from_field_text(c.body, word(rank(rng))), IndexRecordOption::WithFreqs));
    }
    if (shape == Shape::Term) {
      out.push_back(std::move(terms.front()));
    } else if (shape == Shape::And) {
      out.push_back(std::make_unique<BooleanQuery>(BooleanQuery::intersection(std::move(terms))));
    } else {
      out.push_back(std::make_unique<BooleanQuery>(BooleanQuery::union_of(std::move(terms))));
    }
  }
  return out;
}

// The best 10 (score, doc) of all segments, the threshold being the 10th;
// `exhaustive` scores every match instead of pruning (the baseline).
size_t top10(const Query& query, const Searcher& searcher, bool exhaustive) {
  auto weight = query.weight(ScoringMode::enabled(searcher));
  using Entry = std::pair<Score, uint64_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  for (uint32_t ord = 0; ord < searcher.segment_readers().size(); ++ord) {
    const auto collect = [&](DocId doc, Score score) {
      heap.emplace(score, (uint64_t{ord} << 32) | doc);
      if (heap.size() > 10) heap.pop();
      return heap.size() == 10 ? heap.top().first : -1.0f;
    };
    const SegmentReader& reader = searcher.segment_reader(ord);
    if (exhaustive) {
      (void)(*weight)->for_each(reader, [&](DocId doc, Score score) {
        if (heap.size() < 10 || score > heap.top().first) collect(doc, score);
      });
    } else {
      (void)(*weight)->for_each_pruning(heap.size() == 10 ? heap.top().first : -1.0f, reader, collect);
    }
  }
  return heap.size();
}

void run(benchmark::State& state, Shape shape, bool exhaustive = false) {
  const Corpus& c = corpus();
  static std::vector<std::unique_ptr<Query>> set;
  static std::pair<Shape, int64_t> set_key{Shape::Term, 0};
  static size_t next = 0;
  if (set.empty() || set_key != std::pair(shape, state.range(0))) {
    set = queries(shape, static_cast<size_t>(state.range(0)));
    set_key = {shape, state.range(0)};
    next = 0;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(top10(*set[next], *c.searcher, exhaustive));
    next = (next + 1) % set.size();
  }
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double p95(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1];
}

void BM_Top10Term(benchmark::State& state) { run(state, Shape::Term); }
void BM_Top10And(benchmark::State& state) { run(state, Shape::And); }
void BM_Top10Or(benchmark::State& state) { run(state, Shape::Or); }
void BM_Top10TermExhaustive(benchmark::State& state) { run(state, Shape::Term, true); }
void BM_Top10OrExhaustive(benchmark::State& state) { run(state, Shape::Or, true); }

// One query per repetition, each query of the set twice.
#define QUERY_BENCH(fn)                                                                                   \
  BENCHMARK(fn)                                                                                           \
      ->Iterations(1)                                                                                     \
      ->Repetitions(2 * kQueriesPerSet)                                                                   \
      ->ReportAggregatesOnly(true)                                                                        \
      ->ComputeStatistics("p95", p95)                                                                     \
      ->Unit(benchmark::kMicrosecond)

QUERY_BENCH(BM_Top10Term)->Arg(1);
QUERY_BENCH(BM_Top10And)->Arg(2)->Arg(3);
QUERY_BENCH(BM_Top10Or)->Arg(2)->Arg(3);
QUERY_BENCH(BM_Top10TermExhaustive)->Arg(1);
QUERY_BENCH(BM_Top10OrExhaustive)->Arg(2)->Arg(3);

}  // namespace
}  // namespace quorlin
