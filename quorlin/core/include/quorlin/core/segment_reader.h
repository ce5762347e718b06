// SegmentReader: the read view of one committed segment. It opens the
// segment's component files once and hands out per-field inverted indexes
// (cached), the field-norm readers, the fast-field columns, the store and
// the alive bitset.
//
// Opened by searcher generations (one per live segment), the delete
// application and the merger. A cheap copyable handle: copies share the
// files and the inverted-index cache. Everything is immutable except the
// cache, a read-write lock over a map Field -> reader that only grows;
// any number of threads may use a reader. The component bytes stay readable
// while any reader, cursor or store reader derived from it lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/columnar/columnar_reader.h"
#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/core/alive_bitset.h"
#include "quorlin/core/inverted_index_reader.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/directory/directory.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/index/opstamp.h"
#include "quorlin/index/segment.h"
#include "quorlin/index/segment_component.h"
#include "quorlin/index/segment_id.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/field_entry.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/schema/schema.h"
#include "quorlin/store/store_reader.h"

namespace quorlin {

namespace detail {
struct SegmentReaderData;
}

class SegmentReader {
 public:
  // Opens the components of `segment` in this order: ".term", ".store",
  // ".idx", ".pos" (a missing one is not an error: no positions), ".fast",
  // ".fieldnorm", then ".del" when the meta records at least one deleted
  // document. The alive bitset is the stored one intersected with `extra`
  // (the merger's not-yet-committed deletes); `extra` must have max_doc
  // bits (panic otherwise).
  // Errors: OpenReadError for a component that cannot be opened; Io for a
  // malformed composite table, fast-field file, field-norm file or an
  // unreadable ".del"; DataCorrupted for a ".del" that is damaged or
  // disagrees with the meta (other max value or deleted count).
  [[nodiscard]] static Result<SegmentReader> open(const Segment& segment,
                                                  std::optional<AliveBitSet> extra = std::nullopt);

  // Documents written, deleted ones included.
  uint32_t max_doc() const;
  // Documents alive.
  uint32_t num_docs() const;
  uint32_t num_deleted_docs() const { return max_doc() - num_docs(); }
  // None when no document is deleted.
  const std::optional<AliveBitSet>& alive_bitset() const;
  const SegmentId& segment_id() const;
  // The opstamp of the meta's delete record, if any.
  std::optional<Opstamp> delete_opstamp() const;
  const Schema& schema() const;
  const FieldNormReaders& fieldnorms_readers() const;
  const ColumnarReader& fast_fields() const;
  // The ".store" body.
  const FileSlice& store_file() const;
  // The component files it opened, whole: holding them keeps the
  // directory's copies or maps of them alive.
  const std::vector<FileSlice>& component_files() const;

  // The reader of `field`, built and cached on first use. A field without
  // postings in this segment (not indexed, or no document has it) gives a
  // new, uncached empty reader with the field's record option (Basic for a
  // field that has none). Precondition: the field is in the schema (panic).
  // Errors: DataCorrupted "Failed to open field \"name\"'s term dictionary
  // in the composite file. Has the schema been modified?" (and the same
  // with "positions") for missing sub-files; Io for a wrong dictionary
  // type ("Unsuported dictionary type, expected 1, found N") or a short
  // entry ("failed to fill whole buffer"); the dictionary's open errors.
  [[nodiscard]] Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;

  // A store reader over a shared copy of the store file with a cache of
  // `cache_num_blocks` blocks. Errors: those of StoreReader::open.
  [[nodiscard]] Result<StoreReader> get_store_reader(size_t cache_num_blocks) const;

 private:
  explicit SegmentReader(std::shared_ptr<const detail::SegmentReaderData> data) : data_(std::move(data)) {}

  std::shared_ptr<const detail::SegmentReaderData> data_;  // never null
};

// One store reader per segment reader, in order; the first error ends it.
[[nodiscard]] Result<std::vector<StoreReader>> open_store_readers(std::span<const SegmentReader> readers,
                                                                  size_t cache_num_blocks);

// The body of a component of `segment` (footer checked and removed).
// Errors: the managed directory's open-read error.
[[nodiscard]] OpenReadResult<FileSlice> open_segment_component(const Segment& segment, SegmentComponent component);

// The record option of a field's postings, or none for a field without
// postings: text and JSON fields by their indexing options, facets always
// Basic, other kinds Basic when indexed.
std::optional<IndexRecordOption> field_record_option(const FieldEntry& entry);

}  // namespace quorlin
