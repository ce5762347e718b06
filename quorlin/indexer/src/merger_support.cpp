/*
 * Opens what a merge reads from its segments: each document store with the merge's cache size, and
 * a named field's fast column read as unsigned 64-bit values, with documents that have no value
 * reading as 0. The two sort helpers both go through that column opener: one pairs each reader's
 * ordinal with its column, the other pairs each reader with its column's minimum value. A field
 * that is missing, not fast, a JSON object, or has no column in a segment fails the whole call.
 */
#include "quorlin/indexer/merger_support.h"

#include <fmt/format.h>

#include "quorlin/columnar/column.h"
#include "quorlin/columnar/column_with_default.h"
#include "quorlin/common/debug_form.h"

namespace quorlin {

Result<std::vector<StoreReader>> open_merge_store_readers(std::span<const SegmentReader> readers) {
  // Every store gets the same kMergeStoreCacheBlocks cache, whatever its size.
  return open_store_readers(readers, kMergeStoreCacheBlocks);
}

Result<std::shared_ptr<const ColumnValues<uint64_t>>> open_fast_column_by_name(const SegmentReader& reader,
                                                                               std::string_view field_name) {
  const Schema& schema = reader.schema();
  const Field field = QUORLIN_TRY(schema.get_field(field_name));
  const FieldEntry& entry = schema.get_field_entry(field);
  std::vector<ColumnHandle> handles;
  // A JSON field's columns are named by path, never by the bare field name.
  if (entry.field_type.kind() != FieldTypeKind::JsonObject) {
    // A non-JSON field that is not fast fails as an invalid argument before any column lookup.
    if (!entry.is_fast()) {
      return std::unexpected(EngineError::invalid_argument(
          fmt::format("Field {} is not configured as fast field", debug_quoted(field_name))));
    }
    handles = QUORLIN_TRY(reader.fast_fields().find_columns(field_name));
  }
  // A JSON field always arrives here with no handles and is reported as a schema error, as is a
  // fast field with no column in this segment.
  if (handles.empty()) {
    return std::unexpected(
        EngineError::schema_error(fmt::format("Fast field not available: '{}'", debug_quoted(field_name))));
  }
  // The lowest type code comes first in the directory.
  const ColumnHandle& handle = handles.front();
  const SharedBytes bytes = QUORLIN_TRY(handle.read_bytes());
  const Column column = QUORLIN_TRY(open_column_as_u64(handle.column_type(), bytes));
  // Wrapping with default 0 lets documents without a value read as 0.
  return std::make_shared<const ColumnWithDefault>(column, 0);
}

Result<std::vector<SortFieldAccessor>> sort_field_accessors(std::span<const SegmentReader> readers,
                                                            std::string_view field_name) {
  std::vector<SortFieldAccessor> accessors;
  accessors.reserve(readers.size());
  // The ordinal is the reader's position, so accessor i always belongs to readers[i].
  for (uint32_t ord = 0; ord < readers.size(); ++ord) {
    accessors.push_back({ord, QUORLIN_TRY(open_fast_column_by_name(readers[ord], field_name))});
  }
  return accessors;
}

Result<std::vector<std::pair<SegmentReader, uint64_t>>> readers_with_min_sort_values(
    std::vector<SegmentReader> readers, std::string_view field_name) {
  std::vector<std::pair<SegmentReader, uint64_t>> with_min;
  with_min.reserve(readers.size());
  for (SegmentReader& reader : readers) {
    // The readers are moved into the result, so the vector passed in is consumed; the first field
    // that fails to open ends the call.
    const uint64_t min_value = QUORLIN_TRY(open_fast_column_by_name(reader, field_name))->min_value();
    with_min.emplace_back(std::move(reader), min_value);
  }
  return with_min;
}

}  // namespace quorlin
