/*
 * Opens and bundles every writer a new segment needs: the document store, fast fields, field
 * norms, and the terms, postings and positions composites of the inverted index. Documents are
 * serialized straight into the store's current block. The field-norms writer can be taken out
 * once, and the store writer can be swapped. Closing consumes the serializer and finishes the
 * writers in a fixed order. When the index sorts by a field and the segment is not built by a
 * merge, documents go to an uncompressed temporary store with kTempStoreBlockSize blocks;
 * otherwise the store uses the settings' compression and block size.
 */
#include "quorlin/indexer/segment_serializer.h"

#include "quorlin/schema/document/document_serializer.h"

namespace quorlin {

namespace {

Result<CompositeWrite> open_composite(const Segment& segment, SegmentComponent component) {
  return CompositeWrite(QUORLIN_TRY(segment.open_write(component)));
}

}  // namespace

Result<SegmentSerializer> SegmentSerializer::open(Segment segment, bool is_in_merge) {
  const IndexSettings& settings = segment.index().settings();
  // E.g. sort_by_field set and is_in_merge false gives TempStore without compression; with
  // is_in_merge true or no sort field, the regular Store with the configured settings is used.
  const bool temp_store = settings.sort_by_field.has_value() && !is_in_merge;
  WriteHandle store_file =
      QUORLIN_TRY(segment.open_write(temp_store ? SegmentComponent::TempStore : SegmentComponent::Store));
  StoreWriter store_writer =
      QUORLIN_TRY(StoreWriter::create(std::move(store_file), temp_store ? Compressor::None : settings.docstore_compression,
                                      temp_store ? kTempStoreBlockSize : settings.docstore_blocksize,
                                      settings.docstore_compress_dedicated_thread));
  WriteHandle fast_field_write = QUORLIN_TRY(segment.open_write(SegmentComponent::FastFields));
  // Components are opened in this order; a failure returns at once, so handles opened before it
  // are simply destroyed.
  CompositeWrite fieldnorms = QUORLIN_TRY(open_composite(segment, SegmentComponent::FieldNorms));
  CompositeWrite terms = QUORLIN_TRY(open_composite(segment, SegmentComponent::Terms));
  CompositeWrite postings = QUORLIN_TRY(open_composite(segment, SegmentComponent::Postings));
  CompositeWrite positions = QUORLIN_TRY(open_composite(segment, SegmentComponent::Positions));
  InvertedIndexSerializer inverted_index(std::move(terms), std::move(postings), std::move(positions),
                                         segment.schema());
  return SegmentSerializer(std::move(segment), std::move(store_writer), std::move(fast_field_write),
                           std::move(fieldnorms), std::move(inverted_index));
}

IoResult<void> SegmentSerializer::store_document(const Schema& schema, const Document& document) {
  // The document is serialized into the store's block buffer, and the buffer's capacity is
  // recorded after every document.
  return store_writer_->store_with([&](std::vector<uint8_t>& block) -> IoResult<void> {
    QUORLIN_TRY(serialize_document(schema, document, block));
    store_block_capacity_ = block.capacity();
    return {};
  });
}

// The writer can be taken only once; later calls return empty, and close then skips field norms.
std::optional<CompositeWrite> SegmentSerializer::extract_fieldnorms_serializer() {
  std::optional<CompositeWrite> taken;
  if (fieldnorms_serializer_) {
    taken.emplace(std::move(*fieldnorms_serializer_));
    fieldnorms_serializer_.reset();
  }
  return taken;
}

// The recorded capacity described the old writer's block, so it resets to 0; the old writer is
// handed back to the caller.
StoreWriter SegmentSerializer::replace_store_writer(StoreWriter writer) {
  store_block_capacity_ = 0;
  return std::exchange(*store_writer_, std::move(writer));
}

// The serializer is consumed. Field norms (if still held), fast fields, postings and the store
// close in that order, and the first failure leaves the later ones unclosed.
Result<void> SegmentSerializer::close() && {
  if (fieldnorms_serializer_) QUORLIN_TRY(std::move(*fieldnorms_serializer_).close());
  QUORLIN_TRY(fast_field_write_.terminate());
  QUORLIN_TRY(std::move(postings_serializer_).close());
  QUORLIN_TRY(store_writer_->close());
  return {};
}

}  // namespace quorlin
