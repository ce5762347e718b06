// Little-endian fixed-width integers in byte buffers: the byte order of every
// index file.
//
// Loads and stores go through std::memcpy, so the bytes may sit at any
// address. Three forms: unchecked loads/stores at a pointer (for decoders that
// checked their bounds once per block), appends to a growing buffer, and
// checked reads that consume bytes from the front of a cursor span (for
// untrusted headers). Pure functions; thread-safe.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorlin {
namespace detail {

template <std::unsigned_integral T>
constexpr T little_endian(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    return std::byteswap(value);
  } else {
    return value;
  }
}

}  // namespace detail

// Reads sizeof(T) bytes at `p`; the caller guarantees they exist.
template <std::unsigned_integral T>
inline T load_le(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return detail::little_endian(value);
}

// Writes sizeof(T) bytes at `p`; the caller guarantees room for them.
template <std::unsigned_integral T>
inline void store_le(uint8_t* p, T value) {
  value = detail::little_endian(value);
  std::memcpy(p, &value, sizeof value);
}

template <std::unsigned_integral T>
inline void append_le(std::vector<uint8_t>& out, T value) {
  const size_t at = out.size();
  out.resize(at + sizeof value);
  store_le(out.data() + at, value);
}

// Consumes sizeof(T) bytes from the front of `cursor`. Empty (cursor left as
// it was) when fewer bytes remain.
template <std::unsigned_integral T>
inline std::optional<T> read_le(std::span<const uint8_t>& cursor) {
  if (cursor.size() < sizeof(T)) return std::nullopt;
  const T value = load_le<T>(cursor.data());
  cursor = cursor.subspan(sizeof(T));
  return value;
}

// The bytes of a text, for APIs keyed by byte strings (FST keys, arena hash map keys).
inline std::span<const uint8_t> key_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline uint16_t load_u16_le(const uint8_t* p) { return load_le<uint16_t>(p); }
inline uint32_t load_u32_le(const uint8_t* p) { return load_le<uint32_t>(p); }
inline uint64_t load_u64_le(const uint8_t* p) { return load_le<uint64_t>(p); }

inline void store_u16_le(uint8_t* p, uint16_t value) { store_le(p, value); }
inline void store_u32_le(uint8_t* p, uint32_t value) { store_le(p, value); }
inline void store_u64_le(uint8_t* p, uint64_t value) { store_le(p, value); }

inline void append_u16_le(std::vector<uint8_t>& out, uint16_t value) { append_le(out, value); }
inline void append_u32_le(std::vector<uint8_t>& out, uint32_t value) { append_le(out, value); }
inline void append_u64_le(std::vector<uint8_t>& out, uint64_t value) { append_le(out, value); }

inline std::optional<uint16_t> read_u16_le(std::span<const uint8_t>& cursor) { return read_le<uint16_t>(cursor); }
inline std::optional<uint32_t> read_u32_le(std::span<const uint8_t>& cursor) { return read_le<uint32_t>(cursor); }
inline std::optional<uint64_t> read_u64_le(std::span<const uint8_t>& cursor) { return read_le<uint64_t>(cursor); }

}  // namespace quorlin
