// ColumnWithDefault: a whole u64 column (index and values) read as exactly
// one value per row: the row's first value, or a default for a row without
// one. The merge reads the index's sort field through it (default 0), so
// that every document has a sort key whatever the column's cardinality.
//
// Holds a share of the column's values; the index shares the column's
// bytes. Immutable; any number of threads may read it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/column.h"
#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/column_values.h"

namespace quorlin {

class ColumnWithDefault final : public ColumnValues<uint64_t> {
 public:
  ColumnWithDefault(ColumnIndex index, std::shared_ptr<const ColumnValues<uint64_t>> values, uint64_t default_value)
      : index_(std::move(index)), values_(std::move(values)), default_value_(default_value) {}
  // Over a column opened as u64 numbers; shares its index and values.
  ColumnWithDefault(const Column& column, uint64_t default_value)
      : ColumnWithDefault(column.index(), column.values(), default_value) {}

  // The row's first value, or the default.
  uint64_t get_val(uint32_t row) const override {
    const RowIdRange range = index_.value_row_ids(row);
    return range.start < range.end ? values_->get_val(range.start) : default_value_;
  }
  // get_vals, get_vals_opt and get_range give get_val of each row (every
  // entry present), and get_row_ids_for_value_range scans the rows of
  // [row_start, min(row_end, num_vals())): the interface's own forms.
  // The stored values' bounds; the default is not taken into account.
  uint64_t min_value() const override { return values_->min_value(); }
  uint64_t max_value() const override { return values_->max_value(); }
  // The column's rows: Full the values' count, Optional and Multivalued the
  // index's rows, Empty 0.
  uint32_t num_vals() const override { return num_rows_; }

  uint64_t default_value() const { return default_value_; }

 private:
  static uint32_t rows_of(const ColumnIndex& index, const ColumnValues<uint64_t>& values);

  ColumnIndex index_;
  std::shared_ptr<const ColumnValues<uint64_t>> values_;
  uint64_t default_value_;
  uint32_t num_rows_ = rows_of(index_, *values_);
};

}  // namespace quorlin
