// ColumnIndex: the opened index at the head of a column, telling for each
// row which positions of the column's value list hold its values:
//   Empty        no row has a value (the columnar merge's stand-in for an
//                input without the column; never read from a file)
//   Full         row r's value is at position r
//   Optional     row r's value is at its rank among the non-null rows
//   Multivalued  row r's values are at start(r) .. start(r + 1)
// Layout: column_index_writer.h.
//
// Opening copies no block data: the index shares the column's bytes and
// lives as long as the column that holds it. Immutable; shared between
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <variant>

#include "quorlin/columnar/column_index_cardinality.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/optional_index.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

// The half-open range [start, end) of value positions.
struct RowIdRange {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t len() const { return end > start ? end - start : 0; }
  friend bool operator==(const RowIdRange&, const RowIdRange&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const RowIdRange& r) { return os << r.start << ".." << r.end; }

// The start offsets of a multivalued index: num_rows + 1 values.
struct MultiValueIndex {
  std::shared_ptr<const ColumnValues<uint32_t>> start_offsets;

  // [start(row), start(row + 1)).
  RowIdRange range(uint32_t row) const { return {start_offsets->get_val(row), start_offsets->get_val(row + 1)}; }
  // The values of `row`; 0 when the offsets decrease (damaged data).
  uint32_t value_count(uint32_t row) const { return range(row).len(); }
  uint32_t num_rows() const {
    const uint32_t n = start_offsets->num_vals();
    return n == 0 ? 0 : n - 1;
  }
};

class ColumnIndex {
 public:
  struct Empty {
    uint32_t num_rows = 0;
  };
  struct Full {};
  using Variant = std::variant<Empty, Full, OptionalIndex, MultiValueIndex>;

  static ColumnIndex empty(uint32_t num_rows) { return ColumnIndex(Empty{num_rows}); }
  static ColumnIndex full() { return ColumnIndex(Full{}); }
  static ColumnIndex optional(OptionalIndex index) { return ColumnIndex(std::move(index)); }
  static ColumnIndex multivalued(MultiValueIndex index) { return ColumnIndex(std::move(index)); }

  const Variant& variant() const { return value_; }
  bool is_empty() const { return std::holds_alternative<Empty>(value_); }
  bool is_full() const { return std::holds_alternative<Full>(value_); }
  // Null unless the index is of that kind.
  const OptionalIndex* optional_index() const { return std::get_if<OptionalIndex>(&value_); }
  const MultiValueIndex* multivalued_index() const { return std::get_if<MultiValueIndex>(&value_); }

  // The cardinality stored for the index; Empty reads as Optional when it
  // has rows (none of them has a value) and as Full when it has none.
  Cardinality cardinality() const;

  // The value positions of `row`: Empty [0, 0); Full [row, row + 1);
  // Optional [rank, rank + 1) or [0, 0) for a null row or a row past the
  // blocks; Multivalued [start(row), start(row + 1)). Precondition for
  // Multivalued: row below its num_rows.
  RowIdRange value_row_ids(uint32_t row) const;
  // The number of values of `row`, as value_row_ids gives it.
  uint32_t value_count(uint32_t row) const { return value_row_ids(row).len(); }

 private:
  explicit ColumnIndex(Variant value) : value_(std::move(value)) {}
  Variant value_;
};

// Opens the column index held by exactly `bytes`. Errors (IoError):
// UnexpectedEof "Failed to deserialize column index. Empty buffer."; a first
// byte above 2: InvalidData "Invalid data"; Multivalued without a codec byte
// or with one above 2: InvalidData "Failed to read codec type", and the
// start-offset reader's errors; Optional: OptionalIndex::open's.
[[nodiscard]] IoResult<ColumnIndex> open_column_index(const SharedBytes& bytes);

}  // namespace quorlin
