/*
 * Counts the rows a column covers from the kind of its index: none for an empty index, one per
 * stored value for a full index, and the index's own row count for optional and multivalued
 * indexes.
 */
#include "quorlin/columnar/column_with_default.h"

#include <variant>

namespace quorlin {

uint32_t ColumnWithDefault::rows_of(const ColumnIndex& index, const ColumnValues<uint64_t>& values) {
  struct Rows {
    const ColumnValues<uint64_t>* values;
    uint32_t operator()(const ColumnIndex::Empty&) const { return 0; }
    uint32_t operator()(const ColumnIndex::Full&) const { return values->num_vals(); }
    uint32_t operator()(const OptionalIndex& optional) const { return optional.num_rows(); }
    uint32_t operator()(const MultiValueIndex& multivalued) const { return multivalued.num_rows(); }
  };
  return std::visit(Rows{&values}, index.variant());
}

}  // namespace quorlin
