// IP-address column reads: addresses at random rows (one code unpacked and
// a binary search over the covered ranges each), the code view, and
// address-range queries, over a column of clustered sparse addresses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "quorlin/columnar/compact_space_reader.h"
#include "quorlin/columnar/compact_space_writer.h"

namespace quorlin {
namespace {

constexpr uint32_t kNumValues = 1 << 20;

// Addresses in a number of /112 networks spread over the axis: as many
// covered ranges as state.range(0) networks.
std::vector<U128> clustered(uint32_t networks) {
  std::mt19937_64 rng(1);
  std::vector<U128> bases;
  for (uint32_t i = 0; i < networks; ++i) bases.push_back((U128{rng()} << 64 | rng()) & ~U128{0xffff});
  std::vector<U128> values(kNumValues);
  for (U128& value : values) value = bases[rng() % networks] | (rng() & 0xfff);
  return values;
}

std::shared_ptr<const CompactSpaceReader> open_column(uint32_t networks) {
  const std::vector<U128> values = clustered(networks);
  const std::set<U128> distinct(values.begin(), values.end());
  const std::vector<U128> sorted(distinct.begin(), distinct.end());
  const CompactSpace space = build_compact_space(sorted, kNumValues);
  VecByteSink sink;
  CompactSpaceValuesWriter writer(sink, kNumValues, space);
  for (const U128 value : values) {
    if (!writer.push(value)) return nullptr;
  }
  if (!writer.finish()) return nullptr;
  return *open_compact_space_column_values(SharedBytes::from_vec(sink.take_bytes()));
}

// 4096 random rows, read one at a time through `read`.
template <typename Read>
void read_random_rows(benchmark::State& state, Read read) {
  std::mt19937 rng(2);
  std::vector<uint32_t> rows(4096);
  std::generate(rows.begin(), rows.end(), [&] { return rng() % kNumValues; });
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const uint32_t row : rows) sum += read(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows.size());
}

void BM_CompactGetVal(benchmark::State& state) {
  const auto reader = open_column(static_cast<uint32_t>(state.range(0)));
  read_random_rows(state, [&](uint32_t row) { return reader->get_val(row).octets()[15]; });
}

void BM_CompactCodeViewGetVal(benchmark::State& state) {
  const CompactCodeView codes(open_column(static_cast<uint32_t>(state.range(0))));
  read_random_rows(state, [&](uint32_t row) { return codes.get_val(row); });
}

// A query over the middle half of the addresses, all rows.
void BM_CompactRangeQuery(benchmark::State& state) {
  const auto reader = open_column(static_cast<uint32_t>(state.range(0)));
  const std::span<const CoveredRange> ranges = reader->space().ranges();
  const Ipv6Addr low = ip_from_u128(ranges[ranges.size() / 4].value_start);
  const Ipv6Addr high = ip_from_u128(ranges[3 * ranges.size() / 4].value_end);
  std::vector<uint32_t> rows;
  for (auto _ : state) {
    rows.clear();
    reader->get_row_ids_for_value_range(low, high, 0, kNumValues, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumValues);
}

BENCHMARK(BM_CompactGetVal)->Arg(4)->Arg(256);
BENCHMARK(BM_CompactCodeViewGetVal)->Arg(256);
BENCHMARK(BM_CompactRangeQuery)->Arg(4)->Arg(256);

}  // namespace
}  // namespace quorlin
