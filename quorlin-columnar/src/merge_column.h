// One merged column: the opened input columns of a group and the writer of
// the merged column's bytes, shared by the numeric, IP-address and
// dictionary paths of the columnar merge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorlin/columnar/column.h"
#include "quorlin/columnar/column_type.h"
#include "quorlin/columnar/merged_row_layout.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin::detail {

// A column opened from one input: numeric, bool and date-time columns as
// their stored u64 codes, IP-address and bytes/text columns typed.
struct DynamicColumn {
  ColumnType type;
  std::variant<Column, TypedColumn<Ipv6Addr>, BytesColumn> data;
  // Maps a stored code to the code of the group's numerical type; null
  // when the column already has that type.
  uint64_t (*convert)(uint64_t) = nullptr;

  const ColumnIndex& index() const;
  uint32_t num_vals() const;
};

[[nodiscard]] IoResult<DynamicColumn> open_dynamic_column(ColumnType type, const SharedBytes& bytes);

// Appends the merged column of `type` to `out`. `columns` has one entry per
// input (none: the input has no usable column); `row_counts` the inputs'
// row counts. Errors: the inputs' and `out`'s.
[[nodiscard]] IoResult<void> merge_column(ColumnType type, std::span<const uint32_t> row_counts,
                                          std::span<const std::optional<DynamicColumn>> columns,
                                          const MergedRowLayout& layout, ByteSink& out);

// The bytes and text path of merge_column: one dictionary of every
// surviving value, each stored ordinal rewritten into the new numbering.
[[nodiscard]] IoResult<void> merge_bytes_column(std::span<const uint32_t> row_counts,
                                                std::span<const std::optional<DynamicColumn>> columns,
                                                const MergedRowLayout& layout, ByteSink& out);

[[nodiscard]] IoResult<void> write_merged_u32(uint32_t value, ByteSink& out);

}  // namespace quorlin::detail
