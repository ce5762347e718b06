// Decoding speed of VInt streams shaped like postings data (mostly one-byte
// values) and like headers (wide values), with and without the inline
// one-byte path.
#include <benchmark/benchmark.h>

#include <random>

#include "quorlin/common/vint.h"

namespace quorlin {
namespace {

// Each value keeps the top max_bits bits of a 64-bit draw, so it lies below 2^max_bits. For
// example, 7 gives values below 128 and 32 gives the full u32 range. The fixed seed 3 gives the
// same stream on every run.
std::vector<uint8_t> make_stream(int max_bits, size_t count) {
  std::mt19937_64 rng(3);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) write_vint_u32(static_cast<uint32_t>(rng() >> (64 - max_bits)), out);
  return out;
}

// The decoder consumes bytes from the front of the span it is given, so the loop ends once the
// whole stream has been read.
template <uint32_t (*Decode)(std::span<const uint8_t>&)>
void BM_ReadVIntU32(benchmark::State& state) {
  const auto stream = make_stream(static_cast<int>(state.range(0)), 4096);
  for (auto _ : state) {
    std::span<const uint8_t> cursor(stream);
    uint32_t sum = 0;
    while (!cursor.empty()) sum += Decode(cursor);
    benchmark::DoNotOptimize(sum);
  }
  // Each pass decodes the 4096 values the stream was built from.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadVIntU32<read_vint_u32>)->Arg(7)->Arg(14)->Arg(32);
// The same streams through the out-of-line decoder only.
BENCHMARK(BM_ReadVIntU32<detail::read_vint_u32_multi>)->Arg(7)->Arg(14)->Arg(32);

void BM_ReadVInt(benchmark::State& state) {
  const auto stream = make_stream(static_cast<int>(state.range(0)), 4096);
  for (auto _ : state) {
    std::span<const uint8_t> cursor(stream);
    uint64_t sum = 0;
    while (!cursor.empty()) sum += *read_vint(cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ReadVInt)->Arg(7)->Arg(32);

void BM_WriteVInt(benchmark::State& state) {
  // The same seed and shift as make_stream give the same values as the decode benchmarks of equal
  // width.
  std::mt19937_64 rng(3);
  std::vector<uint32_t> values(4096);
  for (auto& v : values) v = static_cast<uint32_t>(rng() >> (64 - state.range(0)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear keeps the vector's capacity, so after the first pass the writes mostly avoid growing
    // it.
    out.clear();
    for (uint32_t v : values) write_vint_u32(v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_WriteVInt)->Arg(7)->Arg(32);

}  // namespace
}  // namespace quorlin
