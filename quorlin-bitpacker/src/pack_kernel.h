// Width-specialised packing kernels shared by the 128-value block codec (four
// interleaved lanes) and the 32-value sequential codec (one lane).
//
// A kernel is written once against a small "lanes" policy: L lanes of u32 that
// move together. Lane j of a 32·L-value block holds values j, L + j, 2L + j, ...;
// its bit stream is the u32 words j, L + j, 2L + j, ... of the packed bytes, each
// read from its least significant bit. The policy supplies the loads, shifts and
// the running sum across lanes; the kernel fixes every shift at compile time.
//
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUORLIN_BITPACKER_HAS_SSE 1
#else
#define QUORLIN_BITPACKER_HAS_SSE 0
#endif

namespace quorlin::detail {

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// How values relate to the value before them (arithmetic modulo 2^32).
enum class Delta : uint8_t {
  kNone = 0,    // values as they are
  kSorted = 1,  // d[i] = v[i] - v[i-1]
  kStrict = 2,  // d[i] = v[i] - v[i-1] - 1
};
inline constexpr size_t kDeltaCount = 3;

constexpr uint32_t low_mask(uint32_t bits) { return static_cast<uint32_t>((uint64_t{1} << bits) - 1); }

// Portable lanes: plain u32 arithmetic.
template <size_t N>
struct ScalarLanes {
  static constexpr size_t kLanes = N;
  using V = std::array<uint32_t, N>;

  static V load_words(const uint8_t* p) {
    V v;
    for (size_t i = 0; i < N; ++i) v[i] = load_le32(p + 4 * i);
    return v;
  }
  static void store_words(uint8_t* p, const V& v) {
    for (size_t i = 0; i < N; ++i) store_le32(p + 4 * i, v[i]);
  }
  static V load(const uint32_t* p) {
    V v;
    std::memcpy(v.data(), p, sizeof v);
    return v;
  }
  static void store(uint32_t* p, const V& v) { std::memcpy(p, v.data(), sizeof v); }
  static V zero() { return V{}; }
  static V splat(uint32_t x) {
    V v;
    v.fill(x);
    return v;
  }
  template <class Op>
  static V map2(const V& a, const V& b, Op op) {
    V r;
    for (size_t i = 0; i < N; ++i) r[i] = op(a[i], b[i]);
    return r;
  }
  static V bit_or(const V& a, const V& b) { return map2(a, b, [](uint32_t x, uint32_t y) { return x | y; }); }
  static V bit_and(const V& a, const V& b) { return map2(a, b, [](uint32_t x, uint32_t y) { return x & y; }); }
  static V add(const V& a, const V& b) { return map2(a, b, [](uint32_t x, uint32_t y) { return x + y; }); }
  static V sub(const V& a, const V& b) { return map2(a, b, [](uint32_t x, uint32_t y) { return x - y; }); }
  template <uint32_t S>
  static V shl(V a) {
    for (auto& x : a) x <<= S;
    return a;
  }
  template <uint32_t S>
  static V shr(V a) {
    for (auto& x : a) x >>= S;
    return a;
  }
  // For each value of `cur`, the value before it in block order; `prev` holds the
  // values of the previous step.
  static V preceding(const V& cur, const V& prev) {
    V r;
    r[0] = prev[N - 1];
    for (size_t i = 1; i < N; ++i) r[i] = cur[i - 1];
    return r;
  }
  // Running sums of `d` across its lanes, in block order.
  static V prefix_sum(V d) {
    for (size_t i = 1; i < N; ++i) d[i] += d[i - 1];
    return d;
  }
  // The last lane, in every lane.
  static V broadcast_last(const V& a) { return splat(a[N - 1]); }
  static uint32_t or_all(const V& a) {
    uint32_t r = 0;
    for (uint32_t x : a) r |= x;
    return r;
  }
};

#if QUORLIN_BITPACKER_HAS_SSE
// SSE2 lanes. SSE2 is enough: the layout needs only 32-bit shifts by constants,
// logic, adds and byte shifts of whole registers, and SSE2 is part of x86-64.
struct SseLanes {
  static constexpr size_t kLanes = 4;
  using V = __m128i;

  static V load_words(const uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store_words(uint8_t* p, const V& v) { std::memcpy(p, &v, sizeof v); }
  static V load(const uint32_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(uint32_t* p, const V& v) { std::memcpy(p, &v, sizeof v); }
  static V zero() { return _mm_setzero_si128(); }
  static V splat(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static V bit_or(V a, V b) { return _mm_or_si128(a, b); }
  static V bit_and(V a, V b) { return _mm_and_si128(a, b); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  template <uint32_t S>
  static V shl(V a) {
    return _mm_slli_epi32(a, S);
  }
  template <uint32_t S>
  static V shr(V a) {
    return _mm_srli_epi32(a, S);
  }
  static V preceding(V cur, V prev) { return _mm_or_si128(_mm_slli_si128(cur, 4), _mm_srli_si128(prev, 12)); }
  static V prefix_sum(V d) {
    d = _mm_add_epi32(d, _mm_slli_si128(d, 4));
    return _mm_add_epi32(d, _mm_slli_si128(d, 8));
  }
  static V broadcast_last(V a) { return _mm_shuffle_epi32(a, 0xFF); }
  static uint32_t or_all(V a) {
    a = _mm_or_si128(a, _mm_srli_si128(a, 8));
    a = _mm_or_si128(a, _mm_srli_si128(a, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
  }
};
#endif

template <class F, size_t... I>
inline void for_each_index(std::index_sequence<I...>, F&& f) {
  (f(std::integral_constant<size_t, I>{}), ...);
}

// The deltas (or values) a block would pack, for step k.
template <class L, Delta D>
inline typename L::V delta_of(const typename L::V& cur, const typename L::V& prev) {
  if constexpr (D == Delta::kNone) {
    return cur;
  } else if constexpr (D == Delta::kSorted) {
    return L::sub(cur, L::preceding(cur, prev));
  } else {
    return L::sub(L::sub(cur, L::preceding(cur, prev)), L::splat(1));
  }
}

// Packs 32·kLanes values at width B into 4·kLanes·B bytes. Bits above B are
// dropped so that a value too wide cannot spill into its neighbours.
template <class L, uint32_t B, Delta D>
void pack_kernel(const uint32_t* in, uint8_t* out, uint32_t initial) {
  using V = typename L::V;
  constexpr size_t kStride = 4 * L::kLanes;
  if constexpr (B > 0) {
    const V mask = L::splat(low_mask(B));
    V prev = L::splat(initial);
    V acc = L::zero();
    for_each_index(std::make_index_sequence<32>{}, [&](auto k) {
      constexpr uint32_t kStep = decltype(k)::value;
      constexpr uint32_t kShift = (kStep * B) % 32;
      constexpr uint32_t kWord = (kStep * B) / 32;
      const V cur = L::load(in + kStep * L::kLanes);
      V val = delta_of<L, D>(cur, prev);
      prev = cur;
      if constexpr (B < 32) val = L::bit_and(val, mask);
      if constexpr (kShift == 0) {
        acc = val;
      } else {
        acc = L::bit_or(acc, L::template shl<kShift>(val));
      }
      if constexpr (kShift + B >= 32) {
        L::store_words(out + kWord * kStride, acc);
        if constexpr (kShift + B > 32) acc = L::template shr<32 - kShift>(val);
      }
    });
  }
}

// Unpacks 32·kLanes values of width B from 4·kLanes·B bytes and undoes the
// deltas, starting from `initial` (the value before the first one).
template <class L, uint32_t B, Delta D>
void unpack_kernel(const uint8_t* in, uint32_t* out, uint32_t initial) {
  using V = typename L::V;
  constexpr size_t kStride = 4 * L::kLanes;
  const V mask = L::splat(low_mask(B));
  // The previous value in every lane. It is advanced by the sum of each step's
  // deltas rather than taken from that step's output, so that the chain from
  // step to step is a single add (measured: SSE strict decoding 1.7 -> 3.0
  // G values/s).
  V carry = L::splat(initial);
  V word = L::zero();
  if constexpr (B > 0) word = L::load_words(in);
  for_each_index(std::make_index_sequence<32>{}, [&](auto k) {
    constexpr uint32_t kStep = decltype(k)::value;
    constexpr uint32_t kShift = (kStep * B) % 32;
    constexpr uint32_t kWord = (kStep * B) / 32;
    V val = L::zero();
    if constexpr (B > 0) {
      val = L::template shr<kShift>(word);
      if constexpr (kShift + B > 32) {
        word = L::load_words(in + (kWord + 1) * kStride);
        val = L::bit_or(val, L::template shl<32 - kShift>(word));
      } else if constexpr (kShift + B == 32 && kStep + 1 < 32) {
        word = L::load_words(in + (kWord + 1) * kStride);
      }
      if constexpr (B < 32) val = L::bit_and(val, mask);
    }
    if constexpr (D == Delta::kStrict) val = L::add(val, L::splat(1));
    if constexpr (D != Delta::kNone) {
      const V local = L::prefix_sum(val);
      val = L::add(local, carry);
      carry = L::add(carry, L::broadcast_last(local));
    }
    L::store(out + kStep * L::kLanes, val);
  });
}

// Bitwise OR of the values a block would pack with delta D.
template <class L, Delta D>
uint32_t or_kernel(const uint32_t* in, uint32_t initial) {
  using V = typename L::V;
  V prev = L::splat(initial);
  V acc = L::zero();
  for (size_t k = 0; k < 32; ++k) {
    const V cur = L::load(in + k * L::kLanes);
    acc = L::bit_or(acc, delta_of<L, D>(cur, prev));
    prev = cur;
  }
  return L::or_all(acc);
}

using PackFn = void (*)(const uint32_t*, uint8_t*, uint32_t);
using UnpackFn = void (*)(const uint8_t*, uint32_t*, uint32_t);
using OrFn = uint32_t (*)(const uint32_t*, uint32_t);

// Every kernel of one lanes policy, indexed by delta kind and width 0..32.
struct Kernels {
  std::array<std::array<PackFn, 33>, kDeltaCount> pack;
  std::array<std::array<UnpackFn, 33>, kDeltaCount> unpack;
  std::array<OrFn, kDeltaCount> or_values;
};

template <class L, Delta D, size_t... B>
constexpr void fill_widths(Kernels& k, std::index_sequence<B...>) {
  k.pack[static_cast<size_t>(D)] = {&pack_kernel<L, B, D>...};
  k.unpack[static_cast<size_t>(D)] = {&unpack_kernel<L, B, D>...};
  k.or_values[static_cast<size_t>(D)] = &or_kernel<L, D>;
}

template <class L>
constexpr Kernels make_kernels() {
  Kernels k{};
  fill_widths<L, Delta::kNone>(k, std::make_index_sequence<33>{});
  fill_widths<L, Delta::kSorted>(k, std::make_index_sequence<33>{});
  fill_widths<L, Delta::kStrict>(k, std::make_index_sequence<33>{});
  return k;
}

}  // namespace quorlin::detail
