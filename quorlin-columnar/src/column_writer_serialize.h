// The steps every column kind goes through when a ColumnarWriter is
// serialized: its operation log read out (and remapped for a sorted segment),
// its values gathered by cardinality, its column index written. Shared by the
// numerical, bool, IP address and dictionary column writers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorlin/columnar/column_index_cardinality.h"
#include "quorlin/columnar/column_operation.h"
#include "quorlin/columnar/column_writer.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/common/error.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin::detail {

// Fills `out` with the column's operations. With `old_to_new` every row is
// renumbered and the operations are ordered by new row, each row's values in
// recorded order behind its NewRow. A row beyond the mapping stops the thread.
template <class V>
void prepare_column_operations(const ColumnWriter& column, const MemoryArena& arena,
                               std::optional<std::span<const uint32_t>> old_to_new, std::vector<uint8_t>& out) {
  out.clear();
  column.operation_bytes(arena, out);
  if (!old_to_new) return;
  std::vector<std::pair<uint32_t, ColumnOperation<V>>> ops;
  std::span<const uint8_t> rest(out);
  uint32_t new_row = 0;
  while (std::optional<ColumnOperation<V>> op = ColumnOperation<V>::deserialize(rest)) {
    if (op->is_new_row) {
      QUORLIN_ASSERT_MSG(op->row < old_to_new->size(), "recorded row beyond the old-to-new document mapping");
      new_row = (*old_to_new)[op->row];
      op->row = new_row;
    }
    ops.emplace_back(new_row, *op);
  }
  std::ranges::stable_sort(ops, {}, &std::pair<uint32_t, ColumnOperation<V>>::first);
  out.clear();
  for (const auto& [row, op] : ops) op.append_to(out);
}

// Decodes `ops` once and hands each value to on_value in order, filling the
// row lists the column index of `cardinality` needs: the rows with a value
// (Optional) or the num_rows + 1 start offsets (Multivalued).
template <class V, class OnValue>
void gather_column_values(Cardinality cardinality, uint32_t num_rows, std::span<const uint8_t> ops,
                          ColumnScratchBuffers& scratch, OnValue&& on_value) {
  scratch.row_ids.clear();
  scratch.start_offsets.assign(1, 0);
  uint32_t num_values = 0;
  while (std::optional<ColumnOperation<V>> op = ColumnOperation<V>::deserialize(ops)) {
    if (!op->is_new_row) {
      on_value(op->value);
      ++num_values;
    } else if (cardinality == Cardinality::Optional) {
      scratch.row_ids.push_back(op->row);
    } else if (cardinality == Cardinality::Multivalued) {
      scratch.start_offsets.resize(size_t{op->row} + 1, num_values);
    }
  }
  if (cardinality == Cardinality::Multivalued) scratch.start_offsets.resize(size_t{num_rows} + 1, num_values);
}

// Writes the column index of `cardinality` from the lists gather_column_values
// filled; returns its length in bytes. Errors: `out`'s.
[[nodiscard]] IoResult<uint32_t> write_column_index(Cardinality cardinality, uint32_t num_rows,
                                                    const ColumnScratchBuffers& scratch, ByteSink& out);

// Writes scratch.u64_values as a codec byte and payload (bitpacked or
// blockwise linear), then `index_len` as u32: the end of a u64-mapped column.
[[nodiscard]] IoResult<void> write_u64_values_and_index_len(const ColumnScratchBuffers& scratch, uint32_t index_len,
                                                            ByteSink& out);

[[nodiscard]] IoResult<void> write_u32(uint32_t value, ByteSink& out);

// Writes a numerical or date-time (type I64) column whose values are stored
// as `type`. Errors: `out`'s.
[[nodiscard]] IoResult<void> serialize_numerical_column(Cardinality cardinality, uint32_t num_rows,
                                                        NumericalType type, std::span<const uint8_t> ops,
                                                        ColumnScratchBuffers& scratch, ByteSink& out);

}  // namespace quorlin::detail
