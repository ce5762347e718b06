// Slow, obvious models of the packed layouts, bit by bit, and small helpers
// shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorlin/common/panic.h"

namespace quorlin::model {

// Packs values in `lanes` interleaved lanes at width `bits`: value i belongs to
// lane i % lanes at position k = i / lanes, and its bit t is stream bit k·bits + t
// of that lane; stream bit s of lane j is bit s % 32 of u32 word lanes·(s / 32) + j,
// the words little-endian.
inline std::vector<uint8_t> model_pack(const std::vector<uint32_t>& values, size_t lanes, uint32_t bits) {
  std::vector<uint8_t> out(values.size() * bits / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const size_t lane = i % lanes;
    const size_t k = i / lanes;
    for (uint32_t t = 0; t < bits; ++t) {
      if (((values[i] >> t) & 1) == 0) continue;
      const size_t s = k * bits + t;
      const size_t bit_in_file = 32 * (lanes * (s / 32) + lane) + s % 32;
      out[bit_in_file / 8] |= static_cast<uint8_t>(1u << (bit_in_file % 8));
    }
  }
  return out;
}

// Bit `bit` of a byte sequence, least significant bit of each byte first.
inline uint32_t model_bit(const std::vector<uint8_t>& bytes, uint64_t bit) {
  return (bytes[bit / 8] >> (bit % 8)) & 1;
}

// Value `index` of a plain array of width `bits` (the BitUnpacker layout).
inline uint64_t model_get(const std::vector<uint8_t>& bytes, uint64_t index, uint32_t bits) {
  uint64_t v = 0;
  for (uint32_t t = 0; t < bits; ++t) v |= uint64_t{model_bit(bytes, index * bits + t)} << t;
  return v;
}

// Bit width: significant bits of the OR of the values.
inline uint8_t model_num_bits(const std::vector<uint32_t>& values) {
  uint32_t all = 0;
  for (uint32_t v : values) all |= v;
  uint8_t bits = 0;
  while (bits < 32 && (all >> bits) != 0) ++bits;
  return bits;
}

// A random value below 2^bits.
inline uint64_t random_below_pow2(std::mt19937_64& rng, uint32_t bits) {
  if (bits == 0) return 0;
  const uint64_t v = rng();
  return bits == 64 ? v : v & ((uint64_t{1} << bits) - 1);
}

// Runs `f` and returns the text of the Panic it throws ("<no panic>" if none).
template <class F>
std::string panic_text(F&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.message();
  }
  return "<no panic>";
}

}  // namespace quorlin::model
