// SegmentSerializer: the component writers of one new segment: the
// document store (".store", or ".store.temp" while a sorted segment is
// written), ".fast", ".fieldnorm" and the inverted index (".term", ".idx",
// ".pos"). The segment writer fills them while documents are added and when
// the segment is finished; the merger writes a merged segment through them.
// Every file is created through Segment::open_write, so each ends with the
// engine footer once closed.
//
// Owned by one thread (the indexing worker or the merger). Move-only;
// dropping it unclosed leaves the files incomplete, for garbage collection.
#pragma once

#include <cstdint>
#include <optional>

#include "quorlin/common/error.h"
#include "quorlin/directory/composite_file.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/index/segment.h"
#include "quorlin/postings/inverted_index_serializer.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/store/store_writer.h"

namespace quorlin {

// Block size of the unsorted store of a sorted segment, which is read back
// once and copied in the new order.
inline constexpr uint64_t kTempStoreBlockSize = 16000;

class SegmentSerializer {
 public:
  // Creates the segment's files in this order: the store, ".fast",
  // ".fieldnorm", ".term", ".idx", ".pos". The store is ".store" with the
  // index settings' compression and block size, except for a sorted index
  // outside a merge: then ".store.temp", uncompressed, in blocks of
  // kTempStoreBlockSize. The settings' dedicated-thread flag holds for both.
  // Errors: OpenWriteError for a file that cannot be created; the I/O
  // error of a compressor thread that cannot start. Files created before
  // the failure stay, for garbage collection.
  [[nodiscard]] static Result<SegmentSerializer> open(Segment segment, bool is_in_merge);

  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) = delete;

  const Segment& segment() const { return segment_; }

  // Appends the stored form of `document` (its stored fields, in document
  // order) straight into the store's current block. Errors: the encoding's
  // and the store's I/O errors.
  [[nodiscard]] IoResult<void> store_document(const Schema& schema, const Document& document);
  // The store writer; valid until close or until replaced.
  StoreWriter& store_writer() { return *store_writer_; }
  // Puts `writer` in place of the store writer and returns the old one.
  StoreWriter replace_store_writer(StoreWriter writer);

  WriteHandle& fast_field_write() { return fast_field_write_; }
  InvertedIndexSerializer& postings_serializer() { return postings_serializer_; }
  // The ".fieldnorm" writer the first time; none afterwards.
  std::optional<CompositeWrite> extract_fieldnorms_serializer();

  // The store's share of the segment writer's memory: the room of its
  // current block as last seen by store_document.
  uint64_t mem_usage() const { return store_block_capacity_; }

  // Closes, in this order: ".fieldnorm" unless taken out, ".fast",
  // ".term", ".idx", ".pos", the store. Errors: the first failure, as an
  // I/O error; later components are left unclosed.
  [[nodiscard]] Result<void> close() &&;

 private:
  SegmentSerializer(Segment segment, StoreWriter store_writer, WriteHandle fast_field_write,
                    CompositeWrite fieldnorms, InvertedIndexSerializer postings)
      : segment_(std::move(segment)),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_serializer_(std::move(fieldnorms)),
        postings_serializer_(std::move(postings)) {}

  Segment segment_;
  std::optional<StoreWriter> store_writer_;  // empty only while moved out in close
  WriteHandle fast_field_write_;
  std::optional<CompositeWrite> fieldnorms_serializer_;
  InvertedIndexSerializer postings_serializer_;
  uint64_t store_block_capacity_ = 0;
};

}  // namespace quorlin
