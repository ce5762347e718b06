// Sorted-string table lookups and streams over a table of 100,000 keys
// (column-dictionary-like keys, zstd blocks), and block address lookups.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>

#include "quorlin/common/file_slice.h"
#include "quorlin/sstable/block_addr_store.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/sstable/sstable_dictionary.h"
#include "quorlin/sstable/sstable_writer.h"
#include "quorlin/sstable/value_range.h"

namespace quorlin {
namespace {

constexpr size_t kKeys = 100000;

std::vector<std::string> make_keys() {
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  // The keys spread over 997 groups, and i * 31 stays below 10^8, so eight digits always fit. They
  // are sorted before insertion, giving the table's key order.
  for (size_t i = 0; i < kKeys; ++i) keys.push_back(fmt::format("user/{:03}/item-{:08}", i % 997, i * 31));
  std::sort(keys.begin(), keys.end());
  return keys;
}

const std::vector<std::string>& keys() {
  // Built on first call and shared by every benchmark; the language makes static local
  // initialisation thread-safe.
  static const std::vector<std::string> k = make_keys();
  return k;
}

std::vector<uint8_t> write_table() {
  VecByteSink sink;
  SSTableWriter<RangeValueWriter> writer(sink);
  uint64_t offset = 0;
  for (const std::string& key : keys()) {
    (void)writer.insert(key, ByteRange{offset, offset + 17});
    // Values are back-to-back 17-byte ranges: the key at sorted position i gets [17i, 17i + 17).
    offset += 17;
  }
  (void)writer.finish();
  return sink.take_bytes();
}

// The table is written and opened once, outside any timed loop.
const SSTableDictionary<RangeValueReader>& dictionary() {
  static const SSTableDictionary<RangeValueReader> dict =
      SSTableDictionary<RangeValueReader>::open(FileSlice(SharedBytes::from_vec(write_table()))).value();
  return dict;
}

// A byte view of text, valid only while text lives; entries of keys() live for the whole run.
std::span<const uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void BM_Write(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(write_table());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

void BM_TermOrd(benchmark::State& state) {
  const auto& dict = dictionary();
  std::mt19937 rng(1);
  for (auto _ : state) {
    // Lookups of present keys in random order; each benchmark seeds its own generator, so the
    // sequences repeat from run to run.
    benchmark::DoNotOptimize(dict.term_ord(bytes(keys()[rng() % kKeys])));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TermOrd);

void BM_OrdToTerm(benchmark::State& state) {
  const auto& dict = dictionary();
  std::mt19937 rng(2);
  for (auto _ : state) benchmark::DoNotOptimize(dict.ord_to_term(rng() % kKeys));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OrdToTerm);

void BM_StreamAll(benchmark::State& state) {
  const auto& dict = dictionary();
  for (auto _ : state) {
    // Each iteration opens a fresh stream that walks all 100,000 entries; summing the ends keeps
    // the loop from being optimised away.
    auto stream = dict.stream().value();
    uint64_t sum = 0;
    while (stream.advance().value()) sum += stream.value().end;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

void BM_BlockAddrStoreGet(benchmark::State& state) {
  BlockAddrStoreWriter writer;
  uint64_t start = 0;
  // This writes 10,000 contiguous blocks of 3000 to 3499 bytes. First ordinals step by 180 plus a
  // shift of at most 6, so they always increase, as flush_block requires.
  for (uint64_t b = 0; b < 10000; ++b) {
    writer.write_block_meta({start, start + 3000 + b % 500, b * 180 + b % 7});
    start += 3000 + b % 500;
  }
  // Encodes the last partial store block: 10,000 = 78 × 128 + 16, so there are 79 store blocks in
  // all.
  writer.flush_block();
  const BlockAddrStore store =
      BlockAddrStore::open(SharedBytes::from_vec(writer.metas()), SharedBytes::from_vec(writer.data())).value();
  std::mt19937 rng(3);
  for (auto _ : state) benchmark::DoNotOptimize(store.get(rng() % 10000));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BlockAddrStoreGet);

}  // namespace
}  // namespace quorlin
