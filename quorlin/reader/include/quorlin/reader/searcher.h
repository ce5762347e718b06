// Searcher: the immutable read view of one committed state of an index. It
// holds a segment reader and a document-store reader for every segment that
// "meta.json" listed when it was built (the position in the list is the
// segment ordinal of a DocAddress), the schema, a copy of the index handle
// and its tracked SearcherGeneration.
//
// Built by warm_searcher_generation (index_reader.h hands them out) and
// shared as std::shared_ptr<const Searcher>; everything that answers a query
// reads through one. It also supplies the BM25 corpus statistics.
//
// Thread-safety: immutable; every member may be called from any number of
// threads at once (the store readers' block caches have their own locks).
// Releasing the last reference releases the readers and the generation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/core/doc_address.h"
#include "quorlin/core/segment_reader.h"
#include "quorlin/index/index.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/reader/bm25_statistics.h"
#include "quorlin/reader/searcher_generation.h"
#include "quorlin/schema/document/document.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"
#include "quorlin/schema/term.h"
#include "quorlin/store/store_reader.h"

namespace quorlin {

class Searcher final : public Bm25Statistics {
 public:
  // The view over `segment_readers` (in segment-ordinal order) of `index`,
  // tracked as `generation`, with one store reader per segment whose block
  // cache holds `doc_store_cache_num_blocks` blocks. `segment_metas` (those
  // the readers were opened from) are kept, so that garbage collection
  // spares the segments' files while the searcher lives.
  // Precondition: the (segment id, delete opstamp) pairs of the readers
  // equal `generation`'s map (a Panic "Set of segments referenced by this
  // Searcher and its SearcherGeneration must match" otherwise).
  // Errors: the first store reader that fails to open; everything built is
  // released then, the generation included.
  [[nodiscard]] static Result<std::shared_ptr<const Searcher>> create(Index index,
                                                                      std::vector<SegmentMeta> segment_metas,
                                                                      std::vector<SegmentReader> segment_readers,
                                                                      TrackedSearcherGeneration generation,
                                                                      size_t doc_store_cache_num_blocks);

  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // All live as long as this searcher.
  const Schema& schema() const { return index_.schema(); }
  const Index& index() const { return index_; }
  const std::vector<SegmentReader>& segment_readers() const { return segment_readers_; }
  // Precondition: segment_ord < segment_readers().size() (a Panic otherwise).
  const SegmentReader& segment_reader(uint32_t segment_ord) const;
  const std::vector<StoreReader>& store_readers() const { return store_readers_; }
  const TrackedSearcherGeneration& generation() const { return generation_; }
  uint64_t generation_id() const { return generation_->generation_id(); }

  // The stored document at `address`: its stored values in stored order.
  // Errors: InvalidArgument for a segment ordinal this searcher does not
  // have; the store's error for a doc id it does not hold or a block it
  // cannot read; DeserializeError for bytes that do not decode.
  [[nodiscard]] Result<Document> doc(DocAddress address) const;
  // The stored values of `fields` only, in stored order: what doc gives,
  // less the other fields' values, which are stepped over undecoded (a
  // hit list that shows paths does not pay for the bodies). Errors: those
  // of doc, but for damage confined to a stepped-over value's text or
  // pre-tokenized JSON, which goes unseen.
  [[nodiscard]] Result<Document> doc_fields(DocAddress address, std::span<const Field> fields) const;
  // The stored bytes of the document at `address`, undecoded. Same errors
  // as doc but the last.
  [[nodiscard]] Result<std::vector<uint8_t>> doc_bytes(DocAddress address) const;

  [[nodiscard]] Result<uint64_t> total_num_tokens(Field field) const override;
  [[nodiscard]] Result<uint64_t> total_doc_count() const override;
  [[nodiscard]] Result<uint64_t> document_frequency(const Term& term) const override;

 private:
  struct Private {};

 public:
  // For create only (make_shared needs a public constructor).
  Searcher(Private, Index index, std::vector<SegmentMeta> segment_metas, std::vector<SegmentReader> segment_readers,
           std::vector<StoreReader> store_readers, TrackedSearcherGeneration generation);

 private:
  // The bytes of the document at `address`. Errors: those of doc_bytes.
  [[nodiscard]] Result<SharedBytes> stored_bytes(DocAddress address) const;

  Index index_;
  std::vector<SegmentMeta> segment_metas_;
  std::vector<SegmentReader> segment_readers_;
  std::vector<StoreReader> store_readers_;  // same length and order as segment_readers_
  TrackedSearcherGeneration generation_;
};

}  // namespace quorlin
