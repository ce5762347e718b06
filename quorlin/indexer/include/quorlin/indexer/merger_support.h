// What a merge needs of the segments it merges besides their postings: a
// document-store reader per segment, and the index sort field's values per
// segment (to order the readers and to interleave their documents).
//
// Used by the merger and the merge task on a merge thread; the readers are
// shared read-only. Stateless functions.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quorlin/columnar/column_values.h"
#include "quorlin/common/error.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/indexer/merger.h"
#include "quorlin/store/store_reader.h"

namespace quorlin {

// Blocks a merge's store reader caches when documents are read out of
// order.
inline constexpr size_t kMergeStoreCacheBlocks = 50;

// One StoreReader per reader, in order, each caching kMergeStoreCacheBlocks
// blocks. Errors: the first reader's failure (StoreReader::open).
[[nodiscard]] Result<std::vector<StoreReader>> open_merge_store_readers(std::span<const SegmentReader> readers);

// The sort-field accessor of one segment: each document's first value of
// the column named `field_name` (the lowest type code when several types
// share the name), 0 for a document without one.
// Errors: FieldNotFound for a name the schema lacks; InvalidArgument "Field
// <quoted> is not configured as fast field"; SchemaError "Fast field not
// available: '<quoted>'" when the segment has no such column (always so for
// a JSON field); the I/O errors of the column directory and the column.
[[nodiscard]] Result<std::shared_ptr<const ColumnValues<uint64_t>>> open_fast_column_by_name(
    const SegmentReader& reader, std::string_view field_name);

// (segment ordinal, accessor) per reader, in order; the first failure ends it.
[[nodiscard]] Result<std::vector<SortFieldAccessor>> sort_field_accessors(std::span<const SegmentReader> readers,
                                                                          std::string_view field_name);

// (reader, minimum of its accessor) per reader, in order; the first failure
// ends it.
[[nodiscard]] Result<std::vector<std::pair<SegmentReader, uint64_t>>> readers_with_min_sort_values(
    std::vector<SegmentReader> readers, std::string_view field_name);

}  // namespace quorlin
