// Specialisation cost per query and walk cost per byte of the Levenshtein
// automata, for each (distance, transposition) pair.
//
// BM_BuildDfa touches 1 KiB of fresh memory per DFA state, so its time swings
// with the allocator: when each build gets new pages from the kernel, page
// faults dominate (n = 2, 32 characters: 12 ms on a loaded 8-core machine,
// 0.2 ms with GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864:
// glibc.malloc.trim_threshold=268435456, which keeps the pages).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quorlin/levenshtein/parametric_dfa.h"

namespace quorlin {
namespace {

std::string query_of_length(std::size_t len) {
  static const std::string kText = "appellantrespondentjurisdictioncounterclaimsubpoena";
  return kText.substr(0, len);
}

void BM_BuildParametric(benchmark::State& state) {
  const auto n = static_cast<std::uint8_t>(state.range(0));
  const bool transposition = state.range(1) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(LevenshteinDfaBuilder(n, transposition));
}
BENCHMARK(BM_BuildParametric)->ArgsProduct({{1, 2}, {0, 1}});

void BM_BuildDfa(benchmark::State& state) {
  const auto n = static_cast<std::uint8_t>(state.range(0));
  const bool prefix = state.range(2) != 0;
  const LevenshteinDfaBuilder& builder = LevenshteinDfaBuilder::shared(n, true);
  const std::string query = query_of_length(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(builder.build_query_dfa(query, prefix));
  state.SetLabel(std::to_string(builder.build_query_dfa(query, prefix).num_states()) + " states");
}
BENCHMARK(BM_BuildDfa)->ArgsProduct({{0, 1, 2}, {4, 8, 16, 32}, {0, 1}});

// Keys near the query, so that walks go deep before reaching the sink, the
// way a dictionary walk does.
void BM_EvalPerByte(benchmark::State& state) {
  const auto n = static_cast<std::uint8_t>(state.range(0));
  const std::string query = query_of_length(12);
  const LevenshteinDfa dfa = LevenshteinDfaBuilder::shared(n, true).build_prefix_dfa(query);
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  std::size_t bytes = 0;
  for (int i = 0; i < 1024; ++i) {
    std::string k = query;
    k[rng() % k.size()] = static_cast<char>('a' + rng() % 26);
    k.insert(rng() % k.size(), "\xC3\xA9");
    bytes += k.size();
    keys.push_back(std::move(k));
  }
  for (auto _ : state) {
    std::uint32_t matched = 0;
    for (const std::string& k : keys) {
      std::uint32_t s = dfa.initial_state();
      for (char c : k) s = dfa.transition(s, static_cast<std::uint8_t>(c));
      matched += dfa.distance(s).is_exact() ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EvalPerByte)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace quorlin
