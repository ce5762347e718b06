// The in-place value filter behind BitUnpacker::filter_row_ids_in_range: keeps
// the entries of a decoded column run whose value lies in a range and turns
// them into row ids.
//
// Eight values at a time with 256-bit vectors when the processor has AVX2
// (tested once per process), else one at a time; the results are identical.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <vector>

namespace quorlin {

// Every entry i of `values` with low <= values[i] <= high is replaced by the
// row id offset + i and moved to the front, in order; the list is cut to the
// kept count. Precondition: offset + values.size() <= 2^32.
void filter_vec_in_place(uint32_t low, uint32_t high, uint32_t offset, std::vector<uint32_t>& values);

}  // namespace quorlin
