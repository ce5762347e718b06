// Columnar merge throughput: k columnars of the same total row count
// merged into one, stacked (no deleted row) or shuffled (every tenth row of
// each input deleted, the others kept in order), over either numeric
// columns or dictionary columns.
//   numeric     "price" u64 on every row, "delta" i64 on half the rows,
//               "ratio" f64 one to three values on a third of the rows
//   dictionary  "kind" one str value per row from 64 values, "tag" one to
//               three str values per row from 20000, each input holding its
//               own mix, so that the merge renumbers every ordinal
// The inputs are written and opened once per case; the timed loop merges
// them into a sink in memory. Counters: bytes/s (input columnar bytes),
// rows/s (merged rows).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "quorlin/columnar/columnar_merge.h"
#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/common/bitset.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {
namespace {

constexpr uint32_t kTotalRows = 1 << 20;

enum class Columns : int64_t { Numeric = 0, Dictionary = 1 };

std::vector<uint8_t> write_input(Columns columns, uint32_t num_rows, uint32_t input) {
  std::mt19937 rng(1000 + input);
  ColumnarWriter writer;
  if (columns == Columns::Numeric) {
    for (uint32_t row = 0; row < num_rows; ++row) {
      writer.record_numerical_value(row, "price", NumericalValue::u64(rng() % 1'000'000));
      if (rng() % 2 == 0) {
        writer.record_numerical_value(row, "delta", NumericalValue::i64(static_cast<int64_t>(rng() % 2001) - 1000));
      }
      if (rng() % 3 == 0) {
        for (uint32_t n = 0, count = 1 + rng() % 3; n < count; ++n) {
          writer.record_numerical_value(row, "ratio", NumericalValue::f64(static_cast<double>(rng()) / 4e9));
        }
      }
    }
  } else {
    // Each input draws its tags from its own window of the vocabulary.
    const uint32_t offset = input * 1500;
    for (uint32_t row = 0; row < num_rows; ++row) {
      writer.record_str(row, "kind", "kind-" + std::to_string(rng() % 64));
      for (uint32_t n = 0, count = 1 + rng() % 3; n < count; ++n) {
        writer.record_str(row, "tag", "tag-" + std::to_string((offset + rng() % 5000) % 20'000));
      }
    }
  }
  VecByteSink sink;
  QUORLIN_ASSERT(writer.serialize(num_rows, std::nullopt, sink).has_value());
  return sink.take_bytes();
}

struct Inputs {
  std::vector<std::shared_ptr<const ColumnarReader>> readers;
  std::vector<const ColumnarReader*> borrowed;
  std::vector<uint32_t> row_counts;
  size_t bytes = 0;
};

const Inputs& inputs(Columns columns, uint32_t k) {
  static std::map<std::pair<Columns, uint32_t>, std::unique_ptr<Inputs>> cache;
  auto& slot = cache[{columns, k}];
  if (!slot) {
    slot = std::make_unique<Inputs>();
    for (uint32_t input = 0; input < k; ++input) {
      std::vector<uint8_t> bytes = write_input(columns, kTotalRows / k, input);
      slot->bytes += bytes.size();
      slot->readers.push_back(ColumnarReader::open(FileSlice(SharedBytes::from_vec(std::move(bytes)))).value());
      slot->borrowed.push_back(slot->readers.back().get());
      slot->row_counts.push_back(kTotalRows / k);
    }
  }
  return *slot;
}

// Every tenth row of each input deleted, the rest in input order.
MergedRowLayout shuffled_layout(const Inputs& in) {
  std::vector<RowAddr> rows;
  std::vector<std::optional<ReadOnlyBitSet>> alive;
  for (uint32_t ord = 0; ord < in.row_counts.size(); ++ord) {
    BitSet bits = BitSet::with_max_value_and_full(in.row_counts[ord]);
    for (uint32_t row = 0; row < in.row_counts[ord]; ++row) {
      if (row % 10 == 7) {
        bits.remove(row);
      } else {
        rows.push_back({ord, row});
      }
    }
    alive.push_back(ReadOnlyBitSet::from_bitset(bits));
  }
  return MergedRowLayout::shuffled(std::move(rows), std::move(alive));
}

void BM_ColumnarMerge(benchmark::State& state) {
  const auto columns = static_cast<Columns>(state.range(0));
  const auto k = static_cast<uint32_t>(state.range(1));
  const bool deletes = state.range(2) != 0;
  const Inputs& in = inputs(columns, k);
  const MergedRowLayout layout = deletes ? shuffled_layout(in) : MergedRowLayout::stacked(in.row_counts);
  size_t output_bytes = 0;
  for (auto _ : state) {
    // The layout is copied in the loop, as the merger builds one per merge.
    VecByteSink sink;
    QUORLIN_ASSERT(merge_columnar(in.borrowed, {}, layout, sink).has_value());
    output_bytes = sink.take_bytes().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(in.bytes * state.iterations()));
  state.counters["rows"] = benchmark::Counter(static_cast<double>(layout.num_rows() * state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["output_KiB"] = static_cast<double>(output_bytes) / 1024.0;
}
BENCHMARK(BM_ColumnarMerge)
    ->ArgNames({"dict", "inputs", "deletes"})
    ->ArgsProduct({{0, 1}, {4, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorlin
