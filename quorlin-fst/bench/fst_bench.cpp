// Exact lookups and full streams over an FST of ~100k generated words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "quorlin/fst/fst.h"
#include "quorlin/fst/fst_builder.h"
#include "quorlin/fst/fst_stream.h"

namespace quorlin {
namespace {

// Words of 3 to 12 letters, skewed towards common letters so that prefixes
// are shared as in a real vocabulary.
std::vector<std::string> make_words(size_t count) {
  std::mt19937_64 rng(2024);
  const std::string letters = "eeeeettttaaaoooiiinnnssshhrrdllcumwfgypbvkjxqz";
  std::uniform_int_distribution<size_t> len(3, 12);
  std::uniform_int_distribution<size_t> pick(0, letters.size() - 1);
  std::vector<std::string> words;
  words.reserve(count);
  while (words.size() < count) {
    std::string w;
    for (size_t n = len(rng); n > 0; --n) w.push_back(letters[pick(rng)]);
    words.push_back(std::move(w));
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = make_words(100'000);
  return w;
}

std::vector<uint8_t> build(const std::vector<std::string>& keys) {
  VecFstSink sink;
  auto builder = FstBuilder::create(sink);
  uint64_t ord = 0;
  for (const std::string& key : keys) (void)builder->insert(key, ord++);
  (void)builder->finish();
  return sink.take_bytes();
}

const Fst& fst() {
  static const Fst f = Fst::open(SharedBytes::from_vec(build(words()))).value();
  return f;
}

void BM_Build(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build(words()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words().size()));
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// The words of a real vocabulary, one per line in byte order, from the file
// named by QUORLIN_FST_BENCH_WORDS (a term dictionary's keys share suffixes
// that the generated words lack, so the registry sees its real hit rate).
void BM_BuildWordFile(benchmark::State& state) {
  const char* path = std::getenv("QUORLIN_FST_BENCH_WORDS");
  if (path == nullptr) {
    state.SkipWithError("QUORLIN_FST_BENCH_WORDS not set");
    return;
  }
  std::vector<std::string> keys;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (keys.empty() || line > keys.back()) keys.push_back(std::move(line));
  }
  for (auto _ : state) benchmark::DoNotOptimize(build(keys));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_BuildWordFile)->Unit(benchmark::kMillisecond);

void lookup_each(benchmark::State& state, const std::vector<std::string>& keys) {
  const Fst& f = fst();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.get(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Lookups in a shuffled order, as queries arrive.
void BM_GetPresent(benchmark::State& state) {
  std::vector<std::string> keys = words();
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  lookup_each(state, keys);
}
BENCHMARK(BM_GetPresent);

// Misses on the last byte: the walk goes down the whole path first.
void BM_GetAbsent(benchmark::State& state) {
  std::vector<std::string> keys = words();
  for (std::string& k : keys) k.back() = 'Z';
  lookup_each(state, keys);
}
BENCHMARK(BM_GetAbsent);

void BM_StreamAll(benchmark::State& state) {
  const Fst& f = fst();
  for (auto _ : state) {
    FstStream stream = FstStreamBuilder(f).into_stream().value();
    uint64_t sum = 0;
    while (auto item = stream.next().value()) sum += item->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words().size()));
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

// The automaton path: every byte goes through the virtual calls.
class PrefixT final : public Automaton {
 public:
  AutomatonState start() const override { return 0; }
  AutomatonState accept(AutomatonState s, uint8_t b) const override { return s == 0 ? (b == 't' ? 1 : 2) : s; }
  bool is_match(AutomatonState s) const override { return s == 1; }
  bool can_match(AutomatonState s) const override { return s != 2; }
};

void BM_StreamWithAutomaton(benchmark::State& state) {
  const Fst& f = fst();
  const PrefixT prefix;
  for (auto _ : state) {
    FstStream stream = FstStreamBuilder(f).automaton(prefix).into_stream().value();
    uint64_t n = 0;
    while (auto item = stream.next().value()) ++n;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StreamWithAutomaton)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlin
