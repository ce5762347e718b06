// Walking the set bits of dense and sparse sets, in memory and in place over
// serialized bytes (the alive bitset of a segment).
#include <benchmark/benchmark.h>

#include <random>

#include "quorlin/common/bitset.h"

namespace quorlin {
namespace {

// 2^20 values fill 16384 words.
constexpr uint32_t kMaxValue = 1 << 20;

// Each value is kept with chance about 1 in `one_in`: 1 gives a full set, 2 about half, 64 a
// sparse one. Seed 9 gives the same set on every run.
BitSet make_set(int one_in) {
  std::mt19937 rng(9);
  BitSet set = BitSet::with_max_value(kMaxValue);
  for (uint32_t v = 0; v < kMaxValue; ++v) {
    if (rng() % static_cast<uint32_t>(one_in) == 0) set.insert(v);
  }
  return set;
}

template <class Set>
void BM_IterSetBits(benchmark::State& state) {
  const BitSet built = make_set(static_cast<int>(state.range(0)));
  // The BitSet case walks a copy of the words in memory. The ReadOnlyBitSet case walks the
  // serialized bytes in place.
  const Set set = [&] {
    if constexpr (std::is_same_v<Set, BitSet>) {
      return built;
    } else {
      return ReadOnlyBitSet::from_bitset(built);
    }
  }();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t v : set.iter_set_bits()) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  // Counted per set bit visited, so dense and sparse sets are compared per element.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.len()));
}
BENCHMARK(BM_IterSetBits<BitSet>)->Arg(1)->Arg(2)->Arg(64);
BENCHMARK(BM_IterSetBits<ReadOnlyBitSet>)->Arg(1)->Arg(2)->Arg(64);

void BM_ReadOnlyBitSetContains(benchmark::State& state) {
  const ReadOnlyBitSet set = ReadOnlyBitSet::from_bitset(make_set(2));
  for (auto _ : state) {
    uint32_t alive = 0;
    // Probes every value of a half-full set; summing the results keeps the calls from being
    // optimised away.
    for (uint32_t d = 0; d < kMaxValue; ++d) alive += set.contains(d);
    benchmark::DoNotOptimize(alive);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMaxValue);
}
BENCHMARK(BM_ReadOnlyBitSetContains);

}  // namespace
}  // namespace quorlin
