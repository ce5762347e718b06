// Writing a bytes or str column of a ColumnarWriter:
//   dictionary   sorted-string table of the distinct values in byte order,
//                no values; key k has ordinal k
//   column index cardinality byte and body
//   ordinals     codec byte and payload (bitpacked or blockwise linear)
//   u32          column-index length
//   u32          dictionary length
// The part between the dictionary and the last 4 bytes is a u64-mapped column
// of the ordinals. The reader is the bytes-column opener (column layouts).
#pragma once

#include <cstdint>
#include <span>

#include "quorlin/columnar/column_index_cardinality.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/columnar/dictionary_builder.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin::detail {

// Writes the column whose operations (dictionary ids, rows already mapped
// for a sorted segment) are `ops` and whose values are in `dictionary`
// (entries in `arena`). With `sort_values` each row's ordinals of a
// Multivalued column are written in increasing order. Errors: `out`'s.
[[nodiscard]] IoResult<void> serialize_dictionary_column(Cardinality cardinality, uint32_t num_rows, bool sort_values,
                                                         const DictionaryBuilder& dictionary, const MemoryArena& arena,
                                                         std::span<const uint8_t> ops, ColumnScratchBuffers& scratch,
                                                         ByteSink& out);

}  // namespace quorlin::detail
