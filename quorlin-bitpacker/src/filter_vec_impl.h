// The two filter implementations, exposed so that tests can compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorlin::detail {

// Both: keep values[i] within low..=high as offset + i, compacted to the front;
// return the kept count. Precondition: low <= high.
size_t filter_vec_scalar(uint32_t low, uint32_t high, uint32_t offset, std::span<uint32_t> values);

// Precondition: has_avx2().
size_t filter_vec_avx2(uint32_t low, uint32_t high, uint32_t offset, std::span<uint32_t> values);

// Whether the processor runs AVX2; tested on first use and remembered.
bool has_avx2();

}  // namespace quorlin::detail
