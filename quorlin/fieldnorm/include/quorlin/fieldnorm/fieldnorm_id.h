// Fieldnorm ids: a field's length (its token count in one document) stored in
// one byte, as an index into a fixed table of 256 increasing lengths. Ids 0 to
// 40 stand for lengths 0 to 40 exactly; after that the step doubles every 8
// ids, up to 2013265944 for id 255.
//
// Used by the field norms writer and reader, the postings writer's block
// maxima and BM25 scoring. Constant data and pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorlin {

inline constexpr size_t kNumFieldnormIds = 256;

namespace detail {

constexpr uint32_t fieldnorm_length_rule(uint32_t id) {
  if (id < 24) return id;
  const uint32_t i = id - 24;
  const uint32_t m = i % 8;
  const uint32_t e = i / 8;
  if (e == 0) return 24 + m;
  return 24 + ((8 + m) << (e - 1));
}

constexpr std::array<uint32_t, kNumFieldnormIds> make_fieldnorm_length_table() {
  std::array<uint32_t, kNumFieldnormIds> table{};
  for (uint32_t id = 0; id < kNumFieldnormIds; ++id) table[id] = fieldnorm_length_rule(id);
  return table;
}

}  // namespace detail

// Id to length; strictly increasing.
inline constexpr std::array<uint32_t, kNumFieldnormIds> fieldnorm_length_table =
    detail::make_fieldnorm_length_table();

constexpr uint32_t fieldnorm_id_to_length(uint8_t id) { return fieldnorm_length_table[id]; }

// The largest id whose length is not above `length`: eight halving steps over
// the table, without data-dependent branches.
constexpr uint8_t length_to_fieldnorm_id(uint32_t length) {
  uint32_t base = 0;
  for (uint32_t half = 128; half > 0; half /= 2) {
    base += fieldnorm_length_table[base + half] <= length ? half : 0;
  }
  return static_cast<uint8_t>(base);
}

}  // namespace quorlin
