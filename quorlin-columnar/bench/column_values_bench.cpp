// Value reads of the three codecs: one value at a time at random positions,
// batches of positions, consecutive runs, and value-range queries.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "quorlin/columnar/codec.h"

namespace quorlin {
namespace {

constexpr uint32_t kNumValues = 1 << 20;

// Noisy ascending values: the blockwise codec keeps narrow residuals, the
// bitpacked codec needs the whole amplitude.
std::vector<uint64_t> noisy_line() {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> values(kNumValues);
  // Row i lies near 1,000,000 + 40·i, plus noise below 1000; for example, row 10 falls in
  // [1,000,400, 1,001,400).
  for (uint32_t i = 0; i < kNumValues; ++i) values[i] = 1'000'000 + 40 * uint64_t{i} + rng() % 1000;
  return values;
}

std::shared_ptr<const ColumnValues<uint64_t>> open_with(CodecType codec) {
  // Static, so the column is generated once and shared by every codec and benchmark.
  static const std::vector<uint64_t> values = noisy_line();
  VecByteSink sink;
  // A single candidate forces that codec instead of the smallest estimate.
  const std::array<CodecType, 1> only{codec};
  // Yields null when serialization fails, for example when the codec gives no estimate for these
  // values.
  if (!serialize_u64_based_column_values(values, only, sink).has_value()) return nullptr;
  return *open_u64_based_column_values<uint64_t>(SharedBytes::from_vec(sink.take_bytes()));
}

std::vector<uint32_t> random_rows(size_t n) {
  std::mt19937 rng(2);
  std::vector<uint32_t> rows(n);
  for (uint32_t& row : rows) row = rng() % kNumValues;
  return rows;
}

void BM_GetVal(benchmark::State& state) {
  const auto values = open_with(static_cast<CodecType>(state.range(0)));
  const auto rows = random_rows(4096);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const uint32_t row : rows) sum += values->get_val(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows.size());
}

void BM_GetVals(benchmark::State& state) {
  const auto values = open_with(static_cast<CodecType>(state.range(0)));
  const auto rows = random_rows(4096);
  std::vector<uint64_t> out(rows.size());
  for (auto _ : state) {
    values->get_vals(rows, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * rows.size());
}

void BM_GetRange(benchmark::State& state) {
  const auto values = open_with(static_cast<CodecType>(state.range(0)));
  std::vector<uint64_t> out(4096);
  uint32_t start = 0;
  for (auto _ : state) {
    values->get_range(start, out);
    benchmark::DoNotOptimize(out.data());
    // Wraps modulo kNumValues − 4096, so start stays below that bound and start + 4096 never
    // passes the last value.
    start = (start + 4096) % (kNumValues - 4096);
  }
  state.SetItemsProcessed(state.iterations() * out.size());
}

void BM_RowIdsForValueRange(benchmark::State& state) {
  const auto values = open_with(static_cast<CodecType>(state.range(0)));
  std::vector<uint32_t> rows;
  // About a tenth of the values, spread over the whole column.
  const uint64_t low = 1'000'000 + 40 * uint64_t{kNumValues} / 2;
  // Rows climb 40 per step, so a span of 4·kNumValues covers about kNumValues/10 rows. low sits
  // near the value of row kNumValues/2.
  const uint64_t high = low + 4 * uint64_t{kNumValues};
  for (auto _ : state) {
    rows.clear();
    values->get_row_ids_for_value_range(low, high, 0, kNumValues, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  // Counts every scanned row, not just the matches, so rates compare across codecs.
  state.SetItemsProcessed(state.iterations() * kNumValues);
}

void codecs(benchmark::internal::Benchmark* b) {
  // The arguments 0, 1 and 2 are cast straight to CodecType by the benchmarks, one run per codec.
  b->ArgName("codec")->Arg(0)->Arg(1)->Arg(2);
}

BENCHMARK(BM_GetVal)->Apply(codecs);
BENCHMARK(BM_GetVals)->Apply(codecs);
BENCHMARK(BM_GetRange)->Apply(codecs);
BENCHMARK(BM_RowIdsForValueRange)->Apply(codecs);

}  // namespace
}  // namespace quorlin
