// Fuzz target: the values of an IP-address column. Header and footer are
// read, then every value, a full range query and the code view's bounds and
// range query; a damaged column must fail to open or read within its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorlin/columnar/compact_space_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlin;
  const auto reader = open_compact_space_column_values(SharedBytes::from_vec({data, data + size}));
  if (!reader) return 0;
  const CompactSpaceReader& values = **reader;
  const uint32_t n = values.num_vals();
  for (uint32_t row = 0; row < n; ++row) (void)values.get_val(row);
  std::vector<uint32_t> rows;
  values.get_row_ids_for_value_range(values.min_value(), values.max_value(), 0, n, rows);
  if (rows.size() > n) __builtin_trap();
  const CompactCodeView codes(*reader);
  rows.clear();
  codes.get_row_ids_for_value_range(codes.min_value(), codes.max_value(), 0, n, rows);
  if (rows.size() > n) __builtin_trap();
  return 0;
}
