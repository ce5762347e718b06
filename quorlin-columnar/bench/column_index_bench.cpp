// Column index lookups: rank, value positions and membership of optional
// indexes (sparse and dense blocks), the select cursor's walk over every
// non-null row, and the merge's walk over stacked optional rows.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/column_index_merge.h"
#include "quorlin/columnar/column_index_writer.h"

namespace quorlin {
namespace {

constexpr uint32_t kRows = 1 << 20;

// An optional index over kRows rows, each non-null with the given percentage
// (1: sparse blocks, 50: dense blocks).
ColumnIndex optional_index(int percent) {
  // The fixed seed makes every call with the same percent build the same index.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> dist(0, 99);
  std::vector<uint32_t> rows;
  for (uint32_t row = 0; row < kRows; ++row) {
    // Each row is non-null with probability percent/100: one in a hundred at 1, one in two at 50.
    if (dist(rng) < percent) rows.push_back(row);
  }
  VecByteSink sink;
  (void)serialize_column_index(ColumnIndexDescriptor::optional(kRows, std::make_unique<VecU32Source>(rows)), sink);
  // Assumes the freshly written bytes open without error; value() would throw otherwise.
  return open_column_index(SharedBytes::from_vec(sink.take_bytes())).value();
}

// 4096 uniform rows from a fixed seed, so every benchmark probes the same positions; repeats are
// possible.
std::vector<uint32_t> random_rows() {
  std::mt19937 rng(9);
  std::uniform_int_distribution<uint32_t> dist(0, kRows - 1);
  std::vector<uint32_t> rows(4096);
  for (uint32_t& row : rows) row = dist(rng);
  return rows;
}

void BM_OptionalRank(benchmark::State& state) {
  const ColumnIndex index = optional_index(static_cast<int>(state.range(0)));
  const OptionalIndex& optional = *index.optional_index();
  const std::vector<uint32_t> rows = random_rows();
  for (auto _ : state) {
    uint64_t sum = 0;
    // The ranks are summed and passed to DoNotOptimize so the lookups cannot be optimised away.
    for (const uint32_t row : rows) sum += optional.rank(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_OptionalRank)->Arg(1)->Arg(50);

void BM_OptionalValueRowIds(benchmark::State& state) {
  const ColumnIndex index = optional_index(static_cast<int>(state.range(0)));
  const std::vector<uint32_t> rows = random_rows();
  for (auto _ : state) {
    uint64_t sum = 0;
    // Only the range end is summed; it is enough to keep each lookup live.
    for (const uint32_t row : rows) sum += index.value_row_ids(row).end;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_OptionalValueRowIds)->Arg(1)->Arg(50);

void BM_SelectCursorWalk(benchmark::State& state) {
  const ColumnIndex index = optional_index(static_cast<int>(state.range(0)));
  const OptionalIndex& optional = *index.optional_index();
  for (auto _ : state) {
    // A fresh cursor per iteration, so every pass walks the ranks from 0 upwards in increasing
    // order.
    SelectCursor cursor = optional.select_cursor();
    uint64_t sum = 0;
    for (uint32_t rank = 0; rank < optional.num_non_null_rows(); ++rank) sum += cursor.select(rank);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * optional.num_non_null_rows());
}
BENCHMARK(BM_SelectCursorWalk)->Arg(1)->Arg(50);

void BM_StackedOptionalRowsWalk(benchmark::State& state) {
  // Three stacked inputs: half non-null, fully non-null and 1% non-null, giving one dense part,
  // one full part and one sparse part in the merged result.
  const std::vector<ColumnIndex> inputs = {optional_index(50), ColumnIndex::full(), optional_index(1)};
  const MergedRowLayout layout = MergedRowLayout::stacked(std::vector<uint32_t>{kRows, kRows, kRows});
  const ColumnIndexDescriptor descriptor = merged_cardinality(inputs, layout);
  // The merged descriptor is expected to be optional; std::get throws bad_variant_access if it
  // holds another kind.
  const U32Source& rows = *std::get<ColumnIndexDescriptor::Optional>(descriptor.value).non_null_rows;
  // Counted across all iterations, so the item total reported below equals every row the iterators
  // produced.
  int64_t count = 0;
  for (auto _ : state) {
    // A new iterator per iteration restarts the walk at the first non-null merged row.
    std::unique_ptr<U32Iterator> iter = rows.new_iter();
    uint64_t sum = 0;
    while (const std::optional<uint32_t> row = iter->next()) {
      sum += *row;
      ++count;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(count);
}
BENCHMARK(BM_StackedOptionalRowsWalk);

}  // namespace
}  // namespace quorlin
