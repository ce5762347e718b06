/*
 * Merges several columnar inputs into one columnar file under a row layout. Columns are grouped by
 * name and type category, with one slot per input, and a required column fixes its group's type.
 * For each group the present columns are opened and dropped when no value survives the deleted
 * rows. Differing numerical types are brought to one type, and the group is written through a
 * ColumnarSerializer. The layout and every multivalued index are checked against the inputs' row
 * counts before any column is merged.
 */
#include "quorlin/columnar/columnar_merge.h"

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "merge_column.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/columnar_serializer.h"
#include "quorlin/common/panic.h"

namespace quorlin {

ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
      return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes:
      return ColumnTypeCategory::Bytes;
    case ColumnType::Str:
      return ColumnTypeCategory::Str;
    case ColumnType::Bool:
      return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr:
      return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime:
      return ColumnTypeCategory::DateTime;
  }
  // Reached only for a value outside the listed enumerators.
  panic("unknown column type");
}

namespace {

using detail::DynamicColumn;

// i64::MAX as a u64. It bounds which u64 values may be reinterpreted as i64.
constexpr uint64_t kI64Max = 9223372036854775807ULL;

// slots is indexed by input position and stays empty where that input has no column of this name
// and category. required_type is set only by a RequiredColumn.
struct ColumnGroup {
  std::optional<ColumnType> required_type;
  std::vector<std::optional<ColumnHandle>> slots;
};

using GroupKey = std::pair<std::string, ColumnTypeCategory>;

IoError invalid_input(std::string message) { return IoError(IoErrorKind::InvalidInput, std::move(message)); }

bool is_numerical(ColumnType type) { return column_type_category(type) == ColumnTypeCategory::Numerical; }

// Expects the column's data to hold a Column; std::get throws std::bad_variant_access otherwise.
// The values are raw u64 codes, not decoded numbers.
const ColumnValues<uint64_t>& codes(const DynamicColumn& column) { return *std::get<Column>(column.data).values(); }

// A column's minimum and maximum in its own type, as i64 / u64 / f64.
int64_t i64_of(uint64_t code) { return U64Mapping<int64_t>::from_u64(code); }

// Narrowest type holding every present column of a mixed numerical group.
ColumnType merged_numerical_type(std::span<const std::optional<DynamicColumn>> columns) {
  // Each flag starts allowed. An I64 column whose minimum is negative rules out U64, a U64 column
  // reaching kI64Max rules out I64, and any F64 column rules out both. For example, I64 [-3, 10]
  // with U64 [0, 7] keeps only i64_ok, giving I64.
  bool i64_ok = true;
  bool u64_ok = true;
  for (const std::optional<DynamicColumn>& column : columns) {
    if (!column) continue;
    QUORLIN_ASSERT_MSG(is_numerical(column->type), "All columns re required to be numerical");
    const ColumnValues<uint64_t>& values = codes(*column);
    switch (column->type) {
      case ColumnType::I64:
        if (i64_of(values.min_value()) < 0 || i64_of(values.max_value()) < 0) u64_ok = false;
        break;
      case ColumnType::U64:
        if (!(values.min_value() < kI64Max && values.max_value() < kI64Max)) i64_ok = false;
        break;
      default:
        i64_ok = u64_ok = false;
        break;
    }
  }
  if (i64_ok) return ColumnType::I64;
  if (u64_ok) return ColumnType::U64;
  return ColumnType::F64;
}

// A U64 code is the value itself and an I64 code is its U64Mapping image. u64_to_i64_code is only
// correct for codes up to i64::MAX, which convert_column checks first. The F64 conversions may
// round integers too large for a double's 53-bit mantissa.
uint64_t u64_to_i64_code(uint64_t code) { return U64Mapping<int64_t>::to_u64(static_cast<int64_t>(code)); }
uint64_t i64_to_u64_code(uint64_t code) { return static_cast<uint64_t>(i64_of(code)); }
uint64_t i64_to_f64_code(uint64_t code) { return U64Mapping<double>::to_u64(static_cast<double>(i64_of(code))); }
uint64_t u64_to_f64_code(uint64_t code) { return U64Mapping<double>::to_u64(static_cast<double>(code)); }

// Brings a present column to `target`; the error has an empty message.
IoResult<void> convert_column(DynamicColumn& column, ColumnType target) {
  // Only records the per-code conversion in column.convert and relabels the type; the codes are
  // not rewritten here. An empty column skips the range check, because its min and max carry no
  // values. For example, a U64 column reaching 2^63 cannot go to a required I64, and an F64 column
  // never goes to an integer type; both fall to the error.
  if (column.type == target || !is_numerical(target)) return {};
  const ColumnValues<uint64_t>& values = codes(column);
  const bool empty = values.num_vals() == 0;
  if (target == ColumnType::I64 && column.type == ColumnType::U64 && (empty || values.max_value() <= kI64Max)) {
    column.convert = u64_to_i64_code;
  } else if (target == ColumnType::U64 && column.type == ColumnType::I64 && (empty || i64_of(values.min_value()) >= 0)) {
    column.convert = i64_to_u64_code;
  } else if (target == ColumnType::F64 && column.type == ColumnType::I64) {
    column.convert = i64_to_f64_code;
  } else if (target == ColumnType::F64 && column.type == ColumnType::U64) {
    column.convert = u64_to_f64_code;
  } else {
    return std::unexpected(invalid_input(""));
  }
  column.type = target;
  return {};
}

// Whether a present column of input `input` keeps any value once the
// layout's deleted rows are gone.
bool empty_after_merge(const DynamicColumn& column, const MergedRowLayout& layout, size_t input) {
  // With a stacked layout, or without an alive bitset for this input, every row survives, so a
  // column with values is kept. Otherwise a value counts only if its row is alive: any alive row
  // for a full index, each non-null row by rank for an optional index, and each row with a nonzero
  // value count for a multivalued index.
  if (column.num_vals() == 0) return true;
  const MergedRowLayout::Shuffled* shuffled = layout.as_shuffled();
  if (shuffled == nullptr || !shuffled->alive_bitsets[input]) return false;
  const ReadOnlyBitSet& alive = *shuffled->alive_bitsets[input];
  return std::visit(
      [&](const auto& index) {
        using Index = std::decay_t<decltype(index)>;
        if constexpr (std::is_same_v<Index, ColumnIndex::Empty>) {
          return true;
        } else if constexpr (std::is_same_v<Index, ColumnIndex::Full>) {
          return alive.is_empty();
        } else if constexpr (std::is_same_v<Index, OptionalIndex>) {
          auto cursor = index.select_cursor();
          for (uint32_t rank = 0; rank < index.num_non_null_rows(); ++rank) {
            if (alive.contains(cursor.select(rank))) return false;
          }
          return true;
        } else {
          for (uint32_t row = 0; row < index.num_rows(); ++row) {
            if (index.value_count(row) > 0 && alive.contains(row)) return false;
          }
          return true;
        }
      },
      column.index().variant());
}

// The layout must name existing inputs and rows: the merge reads by them.
IoResult<void> check_layout(const MergedRowLayout& layout, std::span<const uint32_t> row_counts) {
  // A stacked layout needs one cumulated end per input. A shuffled layout needs one alive bitset
  // per input and every new row address inside its input; for example, with row counts {3, 5}, the
  // address {segment 1, row 5} is rejected.
  const IoError bad = invalid_input("Row address outside its input");
  if (const MergedRowLayout::Stacked* stacked = layout.as_stacked()) {
    if (stacked->cumulated_row_ends.size() != row_counts.size()) return std::unexpected(bad);
    return {};
  }
  // Reached only when the layout is not stacked, so as_shuffled must return non-null here.
  const MergedRowLayout::Shuffled& shuffled = *layout.as_shuffled();
  if (shuffled.alive_bitsets.size() != row_counts.size()) return std::unexpected(bad);
  for (const RowAddr& addr : shuffled.new_row_ids) {
    if (addr.segment_ord >= row_counts.size() || addr.row_id >= row_counts[addr.segment_ord]) {
      return std::unexpected(bad);
    }
  }
  return {};
}

// A multivalued index shorter than its columnar would be read past its end.
IoResult<void> check_rows(const DynamicColumn& column, uint32_t num_rows) {
  // Only multivalued indexes are checked here; other index kinds pass unchanged.
  const MultiValueIndex* multi = column.index().multivalued_index();
  if (multi != nullptr && multi->num_rows() < num_rows) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Column has fewer rows than its columnar"));
  }
  return {};
}

}  // namespace

IoResult<void> merge_columnar(std::span<const ColumnarReader* const> inputs,
                              std::span<const RequiredColumn> required, MergedRowLayout layout, ByteSink& output) {
  ColumnarSerializer serializer(output);
  std::vector<uint32_t> row_counts;
  for (const auto& input : inputs) row_counts.push_back(input->num_rows());
  QUORLIN_TRY(check_layout(layout, row_counts));

  // std::map orders groups by name, then category, and columns are written in that order.
  std::map<GroupKey, ColumnGroup> groups;
  // Creates a group on first use and sizes its slots to the number of inputs, so every group has
  // one slot per input.
  const auto group_of = [&](const std::string& name, ColumnType type) -> ColumnGroup& {
    ColumnGroup& group = groups[GroupKey(name, column_type_category(type))];
    group.slots.resize(inputs.size());
    return group;
  };
  // Two required columns with the same name and category but different types conflict; a repeat of
  // the same type is accepted.
  for (const RequiredColumn& column : required) {
    ColumnGroup& group = group_of(column.name, column.type);
    if (!group.required_type) {
      group.required_type = column.type;
    } else if (*group.required_type != column.type) {
      return std::unexpected(
          invalid_input("Required column conflicts with another required column of the same type category."));
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (auto& [name, handle] : QUORLIN_TRY(inputs[i]->list_columns())) {
      // Key order puts the highest type code of a name last, so it stays.
      group_of(name, handle.column_type()).slots[i] = std::move(handle);
    }
  }

  for (const auto& [key, group] : groups) {
    // Each present slot is read and opened, checked against its input's row count, and kept only
    // if some value survives. single_type and mixed record whether the kept columns disagree on
    // type.
    std::vector<std::optional<DynamicColumn>> columns(inputs.size());
    bool any = false;
    std::optional<ColumnType> single_type;
    bool mixed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!group.slots[i]) continue;
      const SharedBytes bytes = QUORLIN_TRY(group.slots[i]->read_bytes());
      DynamicColumn column = QUORLIN_TRY(detail::open_dynamic_column(group.slots[i]->column_type(), bytes));
      QUORLIN_TRY(check_rows(column, row_counts[i]));
      if (empty_after_merge(column, layout, i)) continue;
      any = true;
      if (single_type && *single_type != column.type) mixed = true;
      single_type = column.type;
      columns[i] = std::move(column);
    }
    // A group that is not required and has no surviving column is not written. A required group is
    // written even when every slot is empty, with its required type.
    if (!group.required_type && !any) continue;
    ColumnType type;
    if (group.required_type) {
      type = *group.required_type;
    } else if (!mixed) {
      type = *single_type;
    } else {
      // Every non-numerical category maps from exactly one column type, so only I64, U64 and F64
      // can differ inside a group.
      QUORLIN_ASSERT_MSG(key.second == ColumnTypeCategory::Numerical, "mixed column types outside a numerical group");
      type = merged_numerical_type(columns);
    }
    // Fails the whole merge when a column cannot take the chosen type, such as values out of range
    // for a required type.
    for (std::optional<DynamicColumn>& column : columns) {
      if (column) QUORLIN_TRY(convert_column(*column, type));
    }
    const std::string& name = key.first;
    ByteSink& sink = serializer.start_column(
        std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()), type);
    QUORLIN_TRY(detail::merge_column(type, row_counts, columns, layout, sink));
    QUORLIN_TRY(serializer.finish_column());
  }
  // The row count written is the layout's total, not the sum of the inputs.
  return serializer.finish(layout.num_rows());
}

}  // namespace quorlin
