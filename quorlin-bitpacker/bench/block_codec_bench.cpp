// Decoding speed of 128-value packed blocks (scalar vs SSE, plain vs strict
// deltas), of BitUnpacker::get_batch, and of the value filter (scalar vs AVX2).
// Counters are integers per second.
#include <array>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "filter_vec_impl.h"
#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/bitpacker/bit_unpacker.h"
#include "quorlin/bitpacker/block_codec.h"

namespace quorlin {
namespace {

// 64 blocks of 128 values means each timed iteration decodes 8192 values; at width 32 the packed
// bytes come to 16·32·64 = 32 KiB.
constexpr size_t kBlocks = 64;  // 8 KiB of values at width 8: stays in L1/L2

// The packed blocks lie back to back, each compressed_block_size(num_bits) bytes long, so block b
// starts at b times that size.
struct PackedBlocks {
  std::vector<uint8_t> bytes;
  uint8_t num_bits;
};

// The generator is seeded with the width, so every run packs the same values. Each random draw is
// masked below 2^width, e.g. width 5 keeps 0..31.
PackedBlocks make_blocks(const BlockCodec& codec, bool strict, uint8_t width) {
  std::mt19937_64 rng(width);
  PackedBlocks out{{}, width};
  std::array<uint32_t, kCompressionBlockSize> block{};
  // Sized for width 32, the largest block, so the same buffer serves any width. Only the first n
  // bytes of it are kept.
  std::vector<uint8_t> scratch(BlockCodec::compressed_block_size(32));
  for (size_t b = 0; b < kBlocks; ++b) {
    uint32_t prev = 0;
    for (auto& v : block) {
      const auto d = width == 0 ? 0 : static_cast<uint32_t>(rng() & ((uint64_t{1} << width) - 1));
      // In strict mode each value is prev + d + 1, so for i ≥ 1 the strict delta v[i] - v[i-1] - 1
      // is d again, modulo 2^32.
      v = strict ? prev + d + 1 : d;
      prev = v;
    }
    // Either call returns compressed_block_size(width) bytes.
    const size_t n = strict ? codec.compress_strictly_sorted(std::nullopt, block, scratch, width)
                            : codec.compress(block, scratch, width);
    out.bytes.insert(out.bytes.end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(n));
  }
  return out;
}

template <BlockCodecImpl Impl, bool Strict>
void BM_DecodeBlock(benchmark::State& state) {
  // The constructor requires an available implementation, so an implementation that was not built
  // is reported as skipped instead.
  if (!BlockCodec::is_available(Impl)) {
    state.SkipWithError("implementation not built");
    return;
  }
  const BlockCodec codec(Impl);
  const PackedBlocks packed = make_blocks(codec, Strict, static_cast<uint8_t>(state.range(0)));
  const size_t stride = BlockCodec::compressed_block_size(packed.num_bits);
  std::array<uint32_t, kCompressionBlockSize> out{};
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      // The span runs to the end of all the blocks, but each decode reads only the stride bytes of
      // its own block.
      const auto in = std::span<const uint8_t>(packed.bytes).subspan(b * stride);
      if constexpr (Strict) {
        codec.decompress_strictly_sorted(std::nullopt, in, out, packed.num_bits);
      } else {
        codec.decompress(in, out, packed.num_bits);
      }
      // The output is never read, so these two calls keep the compiler from dropping the decode as
      // dead work.
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // Items are decoded values: 8192 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kCompressionBlockSize));
}

void widths(benchmark::internal::Benchmark* b) {
  for (int w : {1, 5, 8, 13, 20, 32}) b->Arg(w);
}

BENCHMARK_TEMPLATE(BM_DecodeBlock, BlockCodecImpl::kScalar, false)->Apply(widths);
BENCHMARK_TEMPLATE(BM_DecodeBlock, BlockCodecImpl::kSse, false)->Apply(widths);
BENCHMARK_TEMPLATE(BM_DecodeBlock, BlockCodecImpl::kScalar, true)->Apply(widths);
BENCHMARK_TEMPLATE(BM_DecodeBlock, BlockCodecImpl::kSse, true)->Apply(widths);

constexpr uint32_t kColumnRows = 8192;

// 8192 values are packed at the given width, seeded by the width, and closed without padding. The
// data then ends exactly at ceil(width·8192/8) bytes, which meets get_batch's bound.
std::vector<uint8_t> make_column(uint32_t width) {
  std::mt19937_64 rng(width);
  std::vector<uint8_t> bytes;
  BitPacker packer;
  for (uint32_t i = 0; i < kColumnRows; ++i) {
    packer.write(rng() & ((uint64_t{1} << width) - 1), static_cast<uint8_t>(width), bytes);
  }
  packer.close(bytes);
  return bytes;
}

void BM_GetBatch(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> bytes = make_column(width);
  const BitUnpacker unpacker(width);
  // Starting at row 3 makes the ramp 5 values. Of the 8189 requested values, 5 are read one by
  // one, 255 blocks of 32 decode 8160, and the last 24 are read one by one.
  std::vector<uint32_t> out(kColumnRows - 3);
  for (auto _ : state) {
    unpacker.get_batch(3, bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
// Widths 7 and 20 both place values across byte boundaries.
BENCHMARK(BM_GetBatch)->Arg(7)->Arg(20);

template <bool Avx2>
void BM_FilterVec(benchmark::State& state) {
  // The AVX2 variant is skipped on processors without AVX2.
  if (Avx2 && !detail::has_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::mt19937_64 rng(1);
  std::vector<uint32_t> values(kColumnRows);
  for (auto& v : values) v = static_cast<uint32_t>(rng() % 1000);
  std::vector<uint32_t> work(values.size());
  // Values are 0..999 and the range 0..high is inclusive, so high = 100 keeps about 101 rows in
  // 1000.
  const auto high = static_cast<uint32_t>(state.range(0));  // keeps about high / 1000 of the rows
  for (auto _ : state) {
    // The filter shrinks the list it is given in place, so a fresh copy is needed each iteration;
    // the copy is part of the timed work.
    work = values;
    // An offset of 0 makes the kept row ids equal the indices into values.
    const size_t kept = Avx2 ? detail::filter_vec_avx2(0, high, 0, work) : detail::filter_vec_scalar(0, high, 0, work);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK_TEMPLATE(BM_FilterVec, false)->Arg(100)->Arg(500);
BENCHMARK_TEMPLATE(BM_FilterVec, true)->Arg(100)->Arg(500);

}  // namespace
}  // namespace quorlin
