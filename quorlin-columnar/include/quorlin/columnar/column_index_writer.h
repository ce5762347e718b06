// Writes a column index: the cardinality byte, then
//   Full         nothing
//   Optional     VInt num_rows, the data of every non-empty block of 65536
//                rows in increasing block id, per non-empty block the u16
//                block id and u16 (non-null rows − 1), u16 block count
//   Multivalued  the num_rows + 1 start offsets as a codec byte and payload
//                (bitpacked or linear)
// All integers little-endian. A block with at most 5119 non-null rows is
// sparse (its in-block rows as u16), a fuller one dense (1024 entries of a
// u64 bit word and the u16 rank before it). The reading side is
// column_index.h and optional_index.h; the format page is
// docs/formats/columnar.md.
// Pure functions; one thread per call.
#pragma once

#include <cstdint>
#include <span>

#include "quorlin/columnar/column_index_descriptor.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Rows of one optional-index block.
inline constexpr uint32_t kOptionalBlockRows = 65536;
// The most non-null rows a sparse block holds: one more would take the
// dense block's 10240 bytes.
inline constexpr uint32_t kMaxSparseBlockRows = 5119;
inline constexpr uint32_t kDenseBlockEntries = 1024;
inline constexpr uint32_t kDenseBlockEntryLen = 10;
inline constexpr uint32_t kDenseBlockLen = kDenseBlockEntries * kDenseBlockEntryLen;

// Writes `descriptor` to `out`; returns the number of bytes written, which
// the caller stores after the column's values as the column-index length.
// Preconditions (not checked): optional rows strictly increasing and below
// num_rows; start offsets never decreasing. Errors: the first write error of
// `out`, returned at once.
[[nodiscard]] IoResult<uint32_t> serialize_column_index(const ColumnIndexDescriptor& descriptor, ByteSink& out);

// Writes one optional-index block of the given in-block rows (increasing):
// nothing for none, sparse up to 5119 rows, dense from 5120. Errors: `out`'s.
[[nodiscard]] IoResult<void> serialize_optional_block(std::span<const uint16_t> in_block_rows, ByteSink& out);

}  // namespace quorlin
