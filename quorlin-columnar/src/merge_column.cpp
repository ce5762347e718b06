/*
 * Merges one column from several inputs into one output column, where `merge_column` picks the
 * path from the group's column type. `open_dynamic_column` opens each input's bytes as u64 codes,
 * IPv6 values or a bytes column. The numeric and IP paths first call `input_indexes`, which puts
 * an empty index in place of any input that lacks a column of the wanted kind. Each path then
 * writes the merged column index, then the values, and then the index length as 4 little-endian
 * bytes. The values are never collected: each pass re-reads them through a cursor that follows the
 * `MergedRowLayout`.
 */
#include "merge_column.h"

#include <set>

#include "merged_values.h"
#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/codec_type.h"
#include "quorlin/columnar/column_index_merge.h"
#include "quorlin/columnar/column_index_writer.h"
#include "quorlin/columnar/compact_space.h"
#include "quorlin/columnar/compact_space_writer.h"
#include "quorlin/common/binary.h"

namespace quorlin::detail {

// `std::visit` branches on the held alternative. A `BytesColumn` keeps its row index on its
// ordinal column, and the other two alternatives expose it directly.
const ColumnIndex& DynamicColumn::index() const {
  return std::visit([](const auto& column) -> const ColumnIndex& {
    if constexpr (std::is_same_v<std::decay_t<decltype(column)>, BytesColumn>) {
      return column.ordinals.index();
    } else {
      return column.index();
    }
  }, data);
}

// For a `BytesColumn` this counts the stored ordinals, one per value occurrence, not the
// dictionary entries.
uint32_t DynamicColumn::num_vals() const {
  return std::visit([](const auto& column) -> uint32_t {
    if constexpr (std::is_same_v<std::decay_t<decltype(column)>, BytesColumn>) {
      return column.ordinals.values()->num_vals();
    } else {
      return column.values()->num_vals();
    }
  }, data);
}

// `IpAddr` opens as typed IPv6, and `Bytes` and `Str` share the bytes opener. Every other type
// opens as a u64 column, with `convert` left null. `QUORLIN_TRY` returns the opener's error at
// once.
IoResult<DynamicColumn> open_dynamic_column(ColumnType type, const SharedBytes& bytes) {
  switch (type) {
    case ColumnType::IpAddr:
      return DynamicColumn{type, QUORLIN_TRY(open_ip_addr_column(bytes))};
    case ColumnType::Bytes:
    case ColumnType::Str:
      return DynamicColumn{type, QUORLIN_TRY(open_bytes_column(bytes))};
    default:
      return DynamicColumn{type, QUORLIN_TRY(open_u64_column(bytes))};
  }
}

// The 4 bytes are little-endian whatever the host order, and any write error from `out` is
// returned.
IoResult<void> write_merged_u32(uint32_t value, ByteSink& out) {
  uint8_t bytes[4];
  store_u32_le(bytes, value);
  return out.write(bytes);
}

namespace {

// This is the exact complement of the typed cases in `open_dynamic_column` and `merge_column`, so
// it accepts the same types their default branches take.
bool is_u64_mapped(ColumnType type) {
  return type != ColumnType::IpAddr && type != ColumnType::Bytes && type != ColumnType::Str;
}

// Per input: its column index (Empty with the input's rows when the input
// has no column of `accepted` kind) and its value count.
struct InputIndexes {
  std::vector<ColumnIndex> indexes;
  std::vector<uint32_t> counts;
};

// Each input gets its real index and value count only when its column is present and `accepted`
// admits its type. Otherwise it gets an empty index over its own row count and a count of 0. For
// example, with row counts {3, 5} and the second column missing, the result is indexes {real,
// empty(5)} and counts {n, 0}. The assert requires the two spans to be the same length.
template <class Accept>
InputIndexes input_indexes(std::span<const uint32_t> row_counts, std::span<const std::optional<DynamicColumn>> columns,
                           Accept accepted) {
  QUORLIN_ASSERT_MSG(row_counts.size() == columns.size(), "one row count per merge input");
  InputIndexes out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] && accepted(columns[i]->type)) {
      out.indexes.push_back(columns[i]->index());
      out.counts.push_back(columns[i]->num_vals());
    } else {
      // The empty index still carries the input's row count, so that input's rows take part in the
      // merged index without contributing values.
      out.indexes.push_back(ColumnIndex::empty(row_counts[i]));
      out.counts.push_back(0);
    }
  }
  return out;
}

IoResult<void> merge_numeric_column(std::span<const uint32_t> row_counts,
                                    std::span<const std::optional<DynamicColumn>> columns,
                                    const MergedRowLayout& layout, ByteSink& out) {
  // In a numeric merge, an input whose column is `IpAddr`, `Bytes` or `Str` counts as absent.
  const InputIndexes inputs = input_indexes(row_counts, columns, is_u64_mapped);
  const ColumnIndexDescriptor descriptor = merged_cardinality(inputs.indexes, layout);
  // The index goes to `out` first. Its byte length is kept for the trailer written after the
  // values.
  const uint32_t index_len = QUORLIN_TRY(serialize_column_index(descriptor, out));
  // The cursor calls this getter only for inputs with a nonzero count, and `input_indexes` gives
  // those only to present, accepted columns, so `*columns[input]` is a numeric `Column`. When
  // `convert` is set, the stored code is mapped to the group's numerical type.
  const MergedU64Source source(inputs.indexes, inputs.counts, layout, [&](uint32_t input, uint32_t position) {
    const DynamicColumn& column = *columns[input];
    const uint64_t code = std::get<Column>(column.data).values()->get_val(position);
    return column.convert ? column.convert(code) : code;
  });
  // The serializer may walk the source more than once, and each walk builds a fresh cursor that
  // reads the inputs again in merged order.
  QUORLIN_TRY(serialize_u64_based_column_values(source, kColumnValuesCodecs, out));
  // The trailer is the index length, which lets the values end be found from the column's end.
  return write_merged_u32(index_len, out);
}

IoResult<void> merge_ip_addr_column(std::span<const uint32_t> row_counts,
                                    std::span<const std::optional<DynamicColumn>> columns,
                                    const MergedRowLayout& layout, ByteSink& out) {
  const InputIndexes inputs =
      input_indexes(row_counts, columns, [](ColumnType type) { return type == ColumnType::IpAddr; });
  const ColumnIndexDescriptor descriptor = merged_cardinality(inputs.indexes, layout);
  const uint32_t index_len = QUORLIN_TRY(serialize_column_index(descriptor, out));
  // Each stored IPv6 address is widened to a `U128` so that it can be ordered and coded.
  const auto get = [&](uint32_t input, uint32_t position) {
    return ip_to_u128(std::get<TypedColumn<Ipv6Addr>>(columns[input]->data).values()->get_val(position));
  };
  // Two passes: the first counts the values and gathers the distinct ones
  // for the compact space, the second writes the codes.
  uint32_t num_vals = 0;
  // `std::set` both removes duplicates and sorts, so the vector built from it lists the distinct
  // values in ascending order.
  std::set<U128> distinct_set;
  MergedValueCursor<U128, decltype(get)> first(inputs.indexes, inputs.counts, layout, get);
  while (std::optional<U128> value = first.next()) {
    ++num_vals;
    distinct_set.insert(*value);
  }
  const std::vector<U128> distinct(distinct_set.begin(), distinct_set.end());
  // The compact space is built from the sorted distinct values together with the total number of
  // values.
  const CompactSpace space = build_compact_space(distinct, num_vals);
  // The writer takes `num_vals` up front. The second cursor walks the same layout in the same
  // order as the first, so it pushes exactly that many values.
  CompactSpaceValuesWriter writer(out, num_vals, space);
  MergedValueCursor<U128, decltype(get)> second(inputs.indexes, inputs.counts, layout, get);
  while (std::optional<U128> value = second.next()) QUORLIN_TRY(writer.push(*value));
  // `finish` must follow the last push. Only after it does the trailer follow.
  QUORLIN_TRY(writer.finish());
  return write_merged_u32(index_len, out);
}

}  // namespace

// `Bytes` and `Str` take the dictionary path, `IpAddr` takes the compact-space path, and every
// other type takes the u64 path, matching the branches of `open_dynamic_column`.
IoResult<void> merge_column(ColumnType type, std::span<const uint32_t> row_counts,
                            std::span<const std::optional<DynamicColumn>> columns, const MergedRowLayout& layout,
                            ByteSink& out) {
  switch (type) {
    case ColumnType::Bytes:
    case ColumnType::Str:
      return merge_bytes_column(row_counts, columns, layout, out);
    case ColumnType::IpAddr:
      return merge_ip_addr_column(row_counts, columns, layout, out);
    default:
      return merge_numeric_column(row_counts, columns, layout, out);
  }
}

}  // namespace quorlin::detail
