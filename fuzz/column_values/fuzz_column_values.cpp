// Fuzz target: a codec byte and value payload. The payload is opened as u64
// and as f64 values; every value (up to a cap), a batch, a run and a full
// range query are read; a damaged payload must fail to open or read within
// its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorlin/columnar/codec.h"

namespace {

// A damaged row count over width 0 may claim billions of values.
constexpr uint32_t kMaxRowsRead = 1 << 16;

template <typename T>
void read_all(const quorlin::SharedBytes& bytes) {
  const auto opened = quorlin::open_u64_based_column_values<T>(bytes);
  if (!opened) return;
  const quorlin::ColumnValues<T>& values = **opened;
  const uint32_t n = std::min(values.num_vals(), kMaxRowsRead);
  for (uint32_t row = 0; row < n; ++row) (void)values.get_val(row);
  std::vector<uint32_t> indexes;
  for (uint32_t row = 0; row < n; row += 97) indexes.push_back(row);
  std::vector<T> out(indexes.size());
  values.get_vals(indexes, out);
  std::vector<T> run(n);
  values.get_range(0, run);
  std::vector<uint32_t> rows;
  values.get_row_ids_for_value_range(values.min_value(), values.max_value(), 0, n, rows);
  if (rows.size() > n) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = quorlin::SharedBytes::from_vec({data, data + size});
  read_all<uint64_t>(bytes);
  read_all<double>(bytes);
  return 0;
}
