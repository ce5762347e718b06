// The document store of a merged segment. Documents travel as their
// serialized bytes, never decoded. With an appended mapping a segment's
// compressed blocks are stacked unchanged when that is safe and worth it,
// otherwise its alive documents are re-added one by one; a sort-merged
// mapping re-adds every document in the new order.
#include "quorlin/indexer/merger.h"
#include "quorlin/indexer/merger_support.h"

namespace quorlin {

namespace {

// Stacking pays for itself from this many blocks on; smaller stores are
// re-added, which also packs their documents into full blocks.
constexpr size_t kMinBlocksToStack = 6;

// Whether the store holds at least kMinBlocksToStack blocks, walking no
// further than needed.
Result<bool> has_enough_blocks_to_stack(const StoreReader& store) {
  LayerCursor checkpoints = store.skip_index().checkpoints();
  for (size_t count = 0; count < kMinBlocksToStack; ++count) {
    if (!QUORLIN_TRY(checkpoints.next())) return false;
  }
  return true;
}

// Whether the store's documents are exactly the segment's `max_doc` (> 0):
// stacking a store of another length would shift every later document.
Result<bool> holds_exactly(const StoreReader& store, uint32_t max_doc) {
  const bool has_last = QUORLIN_TRY(store.skip_index().seek(max_doc - 1)).has_value();
  return has_last && !QUORLIN_TRY(store.skip_index().seek(max_doc)).has_value();
}

EngineError store_length_mismatch(const SegmentReader& reader) {
  return EngineError(DataCorruption::comment_only(
      "the document store of segment " + reader.segment_id().uuid_string() + " does not hold its " +
      std::to_string(reader.max_doc()) + " documents"));
}

std::optional<ReadOnlyBitSet> alive_bits(const SegmentReader& reader) {
  if (!reader.alive_bitset()) return std::nullopt;
  return reader.alive_bitset()->bitset();
}

}  // namespace

Result<void> Merger::write_storable_fields(StoreWriter& store_writer, const MergeDocMapping& mapping) const {
  if (mapping.is_appended()) {
    for (const SegmentReader& reader : readers_) {
      // Read front to back: one cached block is enough.
      StoreReader store = QUORLIN_TRY(StoreReader::open(reader.store_file(), 1));
      if (reader.max_doc() == reader.num_docs() && store.compressor() == store_writer.compressor() &&
          QUORLIN_TRY(has_enough_blocks_to_stack(store)) && QUORLIN_TRY(holds_exactly(store, reader.max_doc()))) {
        QUORLIN_TRY(store_writer.stack(std::move(store)));
        continue;
      }
      RawDocIter docs = QUORLIN_TRY(store.iter_raw(alive_bits(reader)));
      uint32_t added = 0;
      while (const std::optional<RawDocument> item = docs.next()) {
        const SharedBytes bytes = QUORLIN_TRY(StoreReader::doc_iter_next(*item));
        QUORLIN_TRY(store_writer.store_bytes(bytes.as_slice()));
        ++added;
      }
      // A store that ends early (or runs on) would misnumber every later
      // document of the merged segment.
      if (added != reader.num_docs()) return std::unexpected(store_length_mismatch(reader));
    }
    return {};
  }

  const std::vector<StoreReader> stores = QUORLIN_TRY(open_merge_store_readers(readers_));
  std::vector<RawDocIter> iterators;
  iterators.reserve(stores.size());
  for (size_t ord = 0; ord < stores.size(); ++ord) {
    iterators.push_back(QUORLIN_TRY(stores[ord].iter_raw(alive_bits(readers_[ord]))));
  }
  // The documents of one reader come in increasing doc id in new_to_old,
  // the order of its iterator, so no lookup by doc id is needed.
  for (const DocAddress& address : mapping.new_to_old) {
    const std::optional<RawDocument> item = iterators.at(address.segment_ord).next();
    if (!item) {
      return std::unexpected(EngineError(DataCorruption::comment_only(
          "unexpected missing document in docstore on merge, doc address " + address.debug())));
    }
    const SharedBytes bytes = QUORLIN_TRY(StoreReader::doc_iter_next(*item));
    QUORLIN_TRY(store_writer.store_bytes(bytes.as_slice()));
  }
  return {};
}

}  // namespace quorlin
