// The 32-bit hash of the arena hash map's keys.
//
// MurmurHash2 with the engine's fixed seed. Tables keep this hash in every slot,
// so the value must never change for a given key while a table lives; it is not
// written to disk. Pure function, thread-safe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace quorlin {

static_assert(std::endian::native == std::endian::little, "4-byte groups are read little-endian");

inline constexpr uint32_t kMurmurSeed = 0xC13F64AF;

inline uint32_t murmurhash2(std::span<const uint8_t> key) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  const uint8_t* p = key.data();
  size_t len = key.size();
  uint32_t h = kMurmurSeed ^ static_cast<uint32_t>(len);
  while (len >= 4) {
    uint32_t k;
    std::memcpy(&k, p, 4);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {
    case 3:
      h ^= uint32_t{p[2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{p[1]} << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t{p[0]};
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace quorlin
