/*
 * Implements the read view. create compares the readers' map of segment id to delete opstamp with
 * the tracked generation's map, opens one store reader per segment and only then builds the
 * searcher. Every document fetch goes through stored_bytes, which checks the segment ordinal and
 * asks that segment's store reader for the bytes: doc decodes them whole, doc_fields decodes only
 * the asked fields, and doc_bytes copies them out undecoded. The BM25 figures add up per-segment
 * values in segment order and return at the first failing segment, dropping the partial sum.
 */
#include "quorlin/reader/searcher.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/schema/document/document_deserializer.h"

namespace quorlin {

namespace {

constexpr const char* kGenerationMismatch =
    "Set of segments referenced by this Searcher and its SearcherGeneration must match";

}  // namespace

Result<std::shared_ptr<const Searcher>> Searcher::create(Index index, std::vector<SegmentMeta> segment_metas,
                                                         std::vector<SegmentReader> segment_readers,
                                                         TrackedSearcherGeneration generation,
                                                         size_t doc_store_cache_num_blocks) {
  // Compared as whole maps. For example, readers giving segment A delete opstamp 5 against a
  // generation recording A: None differ, and the panic prints the readers' map as left and the
  // generation's as right.
  const SearcherGeneration::Segments from_readers = segments_of_readers(segment_readers);
  if (from_readers != generation->segments()) {
    panic(fmt::format("{}\n  left: {}\n right: {}", kGenerationMismatch, debug_segments(from_readers),
                      debug_segments(generation->segments())));
  }
  // The check runs first, so no store file is opened for a mismatched set. A failure returns
  // before make_shared, so no searcher ever holds a partial list of store readers.
  std::vector<StoreReader> store_readers = QUORLIN_TRY(open_store_readers(segment_readers, doc_store_cache_num_blocks));
  // Private{} can be named only inside Searcher, so create is the one path that reaches the public
  // constructor.
  return std::make_shared<const Searcher>(Private{}, std::move(index), std::move(segment_metas),
                                          std::move(segment_readers), std::move(store_readers),
                                          std::move(generation));
}

Searcher::Searcher(Private, Index index, std::vector<SegmentMeta> segment_metas,
                   std::vector<SegmentReader> segment_readers, std::vector<StoreReader> store_readers,
                   TrackedSearcherGeneration generation)
    : index_(std::move(index)),
      segment_metas_(std::move(segment_metas)),
      segment_readers_(std::move(segment_readers)),
      store_readers_(std::move(store_readers)),
      generation_(std::move(generation)) {}

const SegmentReader& Searcher::segment_reader(uint32_t segment_ord) const {
  // An ordinal that is out of range here stops the process, whereas stored_bytes turns the same
  // mistake into an error.
  QUORLIN_ASSERT_MSG(segment_ord < segment_readers_.size(),
                     fmt::format("segment ordinal {} out of range: the searcher has {} segments", segment_ord,
                                 segment_readers_.size()));
  return segment_readers_[segment_ord];
}

Result<SharedBytes> Searcher::stored_bytes(DocAddress address) const {
  // An address from another searcher is the caller's mistake, but it comes
  // from outside the engine: an error, not a stop.
  if (address.segment_ord >= store_readers_.size()) {
    // With three segments, ordinal 3 gives "Segment ordinal 3 is not one of the searcher's 3
    // segments". store_readers_ is as long as segment_readers_, so checking either one is enough.
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "Segment ordinal {} is not one of the searcher's {} segments", address.segment_ord, store_readers_.size())));
  }
  // The doc id is not range-checked here; the store reader reports an id it does not hold.
  return store_readers_[address.segment_ord].get_document_bytes(address.doc_id);
}

Result<std::vector<uint8_t>> Searcher::doc_bytes(DocAddress address) const {
  // to_vec copies the shared bytes into a vector that the caller owns.
  return QUORLIN_TRY(stored_bytes(address)).to_vec();
}

Result<Document> Searcher::doc(DocAddress address) const {
  SharedBytes bytes = QUORLIN_TRY(stored_bytes(address));
  DeserializeResult<Document> document = deserialize_document(bytes.as_slice());
  // The deserializer's error is wrapped in EngineError, so every failure of doc comes back as one
  // Result type.
  if (!document) return std::unexpected(EngineError(std::move(document).error()));
  return std::move(document).value();
}

Result<Document> Searcher::doc_fields(DocAddress address, std::span<const Field> fields) const {
  SharedBytes bytes = QUORLIN_TRY(stored_bytes(address));
  // Values of other fields are skipped without being decoded, which is why damage inside them goes
  // unseen.
  DeserializeResult<Document> document = deserialize_document_fields(bytes.as_slice(), fields);
  if (!document) return std::unexpected(EngineError(std::move(document).error()));
  return std::move(document).value();
}

Result<uint64_t> Searcher::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers_) {
    // Each segment's inverted index of the field is asked for on every call, so a segment without
    // it fails the whole sum.
    std::shared_ptr<const InvertedIndexReader> inverted = QUORLIN_TRY(reader.inverted_index(field));
    total += inverted->total_num_tokens();
  }
  return total;
}

Result<uint64_t> Searcher::total_doc_count() const {
  uint64_t total = 0;
  // max_doc counts deleted documents too: segments of 100 and 50 documents with 10 deleted give
  // 150.
  for (const SegmentReader& reader : segment_readers_) total += reader.max_doc();
  return total;
}

Result<uint64_t> Searcher::document_frequency(const Term& term) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers_) {
    std::shared_ptr<const InvertedIndexReader> inverted = QUORLIN_TRY(reader.inverted_index(term.field()));
    // A segment that lacks the term adds 0; only a failed lookup aborts the sum.
    total += QUORLIN_TRY(inverted->doc_freq(term));
  }
  return total;
}

}  // namespace quorlin
