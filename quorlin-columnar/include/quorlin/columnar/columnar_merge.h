// The columnar merge: turns the columnar files of the segments being merged
// into the columnar of the merged segment. Columns are grouped by name and
// type category; each group settles one column type (numerical groups of
// mixed types take the narrowest type that holds every input) and is
// written with exactly the layout the columnar writer gives a fresh segment.
//
// Used by the segment merger. Runs on the merge thread; the inputs are
// shared read-only, the output is owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "quorlin/columnar/column_type.h"
#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/columnar/merged_row_layout.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Columns of one name are merged only within a category. The order follows
// the smallest type code of each category, hence the column key order.
enum class ColumnTypeCategory : uint8_t { Numerical = 0, Bytes = 1, Str = 2, Bool = 3, IpAddr = 4, DateTime = 5 };

ColumnTypeCategory column_type_category(ColumnType type);

// A column written into the merged columnar even when no input holds it.
struct RequiredColumn {
  std::string name;
  ColumnType type;
};

// Writes the merged columnar of `inputs` (in input order; input i is
// segment ordinal i of `layout`) into `output`: every group's merged column
// in ascending (name bytes, category) order, then the directory and the
// footer with the layout's row count; flushes the output. Errors (IoError):
//   InvalidInput "Required column conflicts with another required column of
//     the same type category." before anything is written;
//   InvalidInput with an empty message for an input column the required
//     type cannot hold (F64 to an integer type, a negative I64 to U64, a U64
//     of 2^63 or more to I64);
//   InvalidInput "Row address outside its input" for a layout naming an
//     input or row that does not exist;
//   the inputs' read and decode errors, and `output`'s.
// What was written before an error stays; the caller abandons the output.
// The readers are borrowed for the call.
[[nodiscard]] IoResult<void> merge_columnar(std::span<const ColumnarReader* const> inputs,
                                            std::span<const RequiredColumn> required, MergedRowLayout layout,
                                            ByteSink& output);

}  // namespace quorlin
