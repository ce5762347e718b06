// Fuzz target: a column index. Whatever opens answers rank, membership,
// value positions and selects over its rows within their preconditions; a
// damaged index must fail to open or read within its bytes without a panic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorlin/columnar/column_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  const auto index = open_column_index(SharedBytes::from_vec(std::vector<uint8_t>(data, data + size)));
  if (!index) return 0;
  // Rows are probed with a stride so that a huge num_rows stays quick.
  constexpr uint32_t kMaxProbes = 1 << 16;
  if (const OptionalIndex* optional = index->optional_index()) {
    const uint32_t rows = optional->num_rows();
    const uint32_t step = std::max<uint32_t>(1, rows / kMaxProbes);
    for (uint32_t row = 0; row < rows && row / step < kMaxProbes; row += step) {
      const uint32_t rank = optional->rank(row);
      if (rank > optional->num_non_null_rows()) __builtin_trap();
      const bool present = optional->contains(row);
      if (present != (index->value_row_ids(row).len() == 1)) __builtin_trap();
    }
    SelectCursor cursor = optional->select_cursor();
    const uint32_t count = optional->num_non_null_rows();
    const uint32_t rank_step = std::max<uint32_t>(1, count / kMaxProbes);
    for (uint32_t rank = 0; rank < count && rank / rank_step < kMaxProbes; rank += rank_step) (void)cursor.select(rank);
  } else if (const MultiValueIndex* multivalued = index->multivalued_index()) {
    const uint32_t rows = std::min(multivalued->num_rows(), kMaxProbes);
    for (uint32_t row = 0; row < rows; ++row) (void)index->value_row_ids(row);
  } else {
    (void)index->value_row_ids(7);
  }
  return 0;
}
