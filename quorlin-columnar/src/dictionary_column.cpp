/*
 * Writes a dictionary-encoded column: the sorted value table through a counting sink, then each
 * row's values as ordinals through the u64 column writers, then the dictionary's byte count. The
 * ordinal table is filled while the dictionary is written, and gather_column_values reads it, so
 * that order is required.
 */
#include "dictionary_column.h"

#include <algorithm>
#include <vector>

#include "column_writer_serialize.h"
#include "quorlin/common/panic.h"
#include "quorlin/sstable/sstable_writer.h"
#include "quorlin/sstable/value_void.h"

namespace quorlin::detail {

IoResult<void> serialize_dictionary_column(Cardinality cardinality, uint32_t num_rows, bool sort_values,
                                           const DictionaryBuilder& dictionary, const MemoryArena& arena,
                                           std::span<const uint8_t> ops, ColumnScratchBuffers& scratch,
                                           ByteSink& out) {
  // The dictionary, and each unordered id's ordinal.
  CountingSink dictionary_out(out);
  // ordinals[id] is the id's rank in byte order; e.g. ids 0 = "b" and 1 = "a" give ordinals 1 and
  // 0.
  std::vector<uint32_t> ordinals(dictionary.len(), 0);
  {
    SSTableWriter<VoidValueWriter> table(dictionary_out);
    uint32_t ordinal = 0;
    for (const DictionaryBuilder::Entry& entry : dictionary.sorted_entries(arena)) {
      QUORLIN_TRY(table.insert(entry.value));
      QUORLIN_ASSERT_MSG(entry.id < ordinals.size(), "dictionary id beyond the dictionary");
      ordinals[entry.id] = ordinal++;
    }
    QUORLIN_TRY(table.finish());
  }

  scratch.u64_values.clear();
  gather_column_values<uint32_t>(cardinality, num_rows, ops, scratch, [&](uint32_t id) {
    QUORLIN_ASSERT_MSG(id < ordinals.size(), "recorded id beyond the ordinal table");
    scratch.u64_values.push_back(ordinals[id]);
  });
  // Sorting each slice between consecutive start offsets orders a row's ordinals without moving
  // any value into another row.
  if (sort_values && cardinality == Cardinality::Multivalued) {
    const std::vector<uint32_t>& starts = scratch.start_offsets;
    for (size_t row = 0; row + 1 < starts.size(); ++row) {
      QUORLIN_ASSERT_MSG(starts[row] <= starts[row + 1] && starts[row + 1] <= scratch.u64_values.size(),
                         "row range of the start offsets outside the ordinals");
      std::sort(scratch.u64_values.begin() + starts[row], scratch.u64_values.begin() + starts[row + 1]);
    }
  }

  const uint32_t index_len = QUORLIN_TRY(write_column_index(cardinality, num_rows, scratch, out));
  QUORLIN_TRY(write_u64_values_and_index_len(scratch, index_len, out));
  // The dictionary length goes last, so a reader finds where the dictionary ends from the column's
  // tail.
  return write_u32(static_cast<uint32_t>(dictionary_out.written()), out);
}

}  // namespace quorlin::detail
