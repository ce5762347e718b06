#include "quorlin/bitpacker/filter_vec.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "filter_vec_impl.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QUORLIN_FILTER_HAS_AVX2 1
#else
#define QUORLIN_FILTER_HAS_AVX2 0
#endif

namespace quorlin {
namespace detail {

namespace {

// Filters values[begin..end) onto values[kept..], returning the new kept count.
// Branch-free: always write the row id, advance only when kept. kept <= i, so
// a write never lands on a value not yet read.
size_t filter_one_by_one(uint32_t low, uint32_t high, uint32_t offset, std::span<uint32_t> values, size_t begin,
                         size_t kept) {
  const uint32_t span = high - low;
  for (size_t i = begin; i < values.size(); ++i) {
    const uint32_t value = values[i];
    values[kept] = offset + static_cast<uint32_t>(i);
    kept += (value - low) <= span ? 1 : 0;
  }
  return kept;
}

}  // namespace

size_t filter_vec_scalar(uint32_t low, uint32_t high, uint32_t offset, std::span<uint32_t> values) {
  return filter_one_by_one(low, high, offset, values, 0, 0);
}

#if QUORLIN_FILTER_HAS_AVX2
namespace {

// For each 8-bit keep mask, the lanes to gather to the front, in order.
constexpr std::array<std::array<uint32_t, 8>, 256> make_lane_table() {
  std::array<std::array<uint32_t, 8>, 256> table{};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint32_t n = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      if (mask & (1u << lane)) table[mask][n++] = lane;
    }
  }
  return table;
}

alignas(32) constinit const std::array<std::array<uint32_t, 8>, 256> kLaneTable = make_lane_table();

}  // namespace

__attribute__((target("avx2"))) size_t filter_vec_avx2(uint32_t low, uint32_t high, uint32_t offset,
                                                        std::span<uint32_t> values) {
  // AVX2 compares signed lanes only: flip the top bit to compare unsigned.
  const __m256i bias = _mm256_set1_epi32(INT32_MIN);
  const __m256i low_b = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(low)), bias);
  const __m256i high_b = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(high)), bias);
  const __m256i step = _mm256_set1_epi32(8);
  __m256i ids = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(offset)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  uint32_t* data = values.data();
  const size_t n = values.size();
  size_t kept = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i v;
    std::memcpy(&v, data + i, sizeof v);
    v = _mm256_xor_si256(v, bias);
    const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(low_b, v), _mm256_cmpgt_epi32(v, high_b));
    const auto keep = static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(outside)) & 0xFF);
    __m256i lanes;
    std::memcpy(&lanes, kLaneTable[keep].data(), sizeof lanes);
    const __m256i selected = _mm256_permutevar8x32_epi32(ids, lanes);
    // kept <= i: the 8 lanes written end at or before the ones just read.
    std::memcpy(data + kept, &selected, sizeof selected);
    kept += static_cast<size_t>(std::popcount(keep));
    ids = _mm256_add_epi32(ids, step);
  }
  return filter_one_by_one(low, high, offset, values, i, kept);
}

bool has_avx2() {
  // 0 unknown, 1 no, 2 yes. Racing first callers store the same answer.
  static std::atomic<uint8_t> state{0};
  uint8_t s = state.load(std::memory_order_relaxed);
  if (s == 0) {
    s = __builtin_cpu_supports("avx2") ? 2 : 1;
    state.store(s, std::memory_order_relaxed);
  }
  return s == 2;
}

#else

size_t filter_vec_avx2(uint32_t low, uint32_t high, uint32_t offset, std::span<uint32_t> values) {
  return filter_vec_scalar(low, high, offset, values);
}

bool has_avx2() { return false; }

#endif

}  // namespace detail

void filter_vec_in_place(uint32_t low, uint32_t high, uint32_t offset, std::vector<uint32_t>& values) {
  if (low > high) {
    values.clear();
    return;
  }
  const size_t kept = detail::has_avx2() ? detail::filter_vec_avx2(low, high, offset, values)
                                         : detail::filter_vec_scalar(low, high, offset, values);
  values.resize(kept);
}

}  // namespace quorlin
