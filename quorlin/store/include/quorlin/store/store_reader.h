// StoreReader: reads the stored bytes of a segment's documents from its
// ".store" body (byte layout: store_writer.h), by doc id through a block
// cache, or all alive documents in doc order for merges.
//
// Opened once per segment by each searcher (cache of the reader's setting,
// 100 blocks by default), by the merger and by the sorted-store rewrite.
// The body is untrusted: open checks the footer and the skip-index header;
// each block read checks its range against the body and its declared size;
// each lookup checks the offsets it reads. Damage gives DataCorrupted (or
// the codec's I/O error), never a read outside the bytes.
// Thread-safe: several search threads may read at once. The cache map is
// behind one lock, held only for a lookup or an insertion; the counters are
// atomic. Move-only.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "quorlin/common/bitset.h"
#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/lru_cache.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/store/checkpoint.h"
#include "quorlin/store/skip_index.h"

namespace quorlin {

// One document of the raw iteration: the block that holds it, as read, and
// its position in the block.
struct RawDocument {
  // Empty when the checkpoints ran out before the document count was
  // reached; the error's I/O kind when the block could not be read.
  std::optional<std::expected<SharedBytes, IoErrorKind>> block;
  uint32_t position = 0;
};

class StoreReader;

// The alive documents of a store in doc order, one block read at a time
// (only the current block is held). Borrows the StoreReader, which must
// outlive it. One thread at a time.
class RawDocIter {
 public:
  // The next alive document; none after the last one.
  std::optional<RawDocument> next();

 private:
  friend class StoreReader;
  RawDocIter(const StoreReader& reader, std::vector<Checkpoint> checkpoints, std::optional<ReadOnlyBitSet> alive);
  void read_current_block();

  const StoreReader* reader_;
  std::vector<Checkpoint> checkpoints_;  // the bottom layer, in order
  std::optional<ReadOnlyBitSet> alive_;
  uint32_t num_docs_;
  uint32_t doc_ = 0;             // next doc id to visit
  size_t checkpoint_index_ = 0;  // of the current block; == size when none is left
  std::optional<std::expected<SharedBytes, IoErrorKind>> block_;
  uint32_t position_ = 0;  // of doc_ in the current block
  bool doc_ranges_broken_ = false;  // a block's count disagreed with its checkpoint
};

class StoreReader {
 public:
  // Blocks the application's searchers keep per segment.
  static constexpr size_t kDefaultCacheNumBlocks = 100;

  // Opens `body` (the ".store" file without its file footer) with a cache
  // of `cache_num_blocks` decompressed blocks (0: no cache). Errors: an I/O
  // error of kind UnexpectedEof "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len=N)." for a body under 28 bytes; DataCorrupted
  // for a store version other than 1 ("actual doc store version: V,
  // expected: 1"), an unknown compressor id ("unknown compressor id C"), a
  // skip-index offset past the body, a malformed skip-index header, layers
  // that disagree (SkipIndex::check_layers) or a bottom layer that does not
  // cover docs from 0 and exactly the bytes of the blocks; the body's read
  // errors. The reader shares the body's handle.
  [[nodiscard]] static Result<StoreReader> open(FileSlice body, size_t cache_num_blocks);

  StoreReader(StoreReader&&) noexcept;
  StoreReader& operator=(StoreReader&&) noexcept;
  ~StoreReader();

  // The stored bytes of document `doc`, a slice of its (cached) block.
  // Errors: InvalidArgument "Failed to lookup Doc #N." when no checkpoint
  // covers `doc`; those of read_block; when the block does not hold the
  // document, InternalError "Attempted to read doc from wrong block" or the
  // I/O error UnexpectedEof "failed to fill whole buffer"; DataCorrupted
  // for offsets outside the block or a block whose document count is not
  // the size of its checkpoint's doc range. Damage that changes one doc
  // count of a skip index of a single layer (up to 8 blocks) and keeps the
  // counts of the blocks that follow is not found here: nothing else in the
  // store records where their doc ranges start.
  [[nodiscard]] Result<SharedBytes> get_document_bytes(uint32_t doc) const;

  // The decompressed block of a bottom-layer checkpoint, through the cache.
  // Errors: DataCorrupted when the checkpoint's bytes lie outside the blocks
  // or the block declares a size its stored bytes cannot hold; the body's
  // read errors; the codec's I/O errors (kind InvalidData). A failed read is
  // not cached.
  [[nodiscard]] Result<SharedBytes> read_block(const Checkpoint& checkpoint) const;

  // The alive documents in doc order (every document when `alive` is none).
  // Errors: DataCorrupted when the bottom layer does not decode or its
  // checkpoints do not follow one another from doc 0 and byte 0. A block
  // whose document count is not the size of its checkpoint's doc range
  // fails its items with kind InvalidData, and so does every block after it.
  [[nodiscard]] Result<RawDocIter> iter_raw(std::optional<ReadOnlyBitSet> alive) const;
  // The bytes of an item of iter_raw. Errors: DataCorrupted "the current
  // checkpoint in the doc store iterator is none, this should never happen";
  // an I/O error of the block's error kind "error when reading block in doc
  // store"; those of locating a document (get_document_bytes).
  [[nodiscard]] static Result<SharedBytes> doc_iter_next(const RawDocument& item);

  Compressor compressor() const { return compressor_; }
  // The stored blocks: the body up to the skip index.
  const FileSlice& data() const { return data_; }
  const SkipIndex& skip_index() const { return *skip_index_; }

  // Block reads served by the cache, and those that were not (every read
  // when there is no cache).
  uint64_t cache_hits() const { return cache_->hits(); }
  uint64_t cache_misses() const { return cache_->misses(); }
  // Blocks in the cache now.
  size_t cache_num_entries() const { return cache_->len(); }

 private:
  using BlockCache = LruCache<uint64_t, SharedBytes>;

  StoreReader(FileSlice data, std::shared_ptr<const SkipIndex> skip_index, Compressor compressor,
              size_t cache_num_blocks);

  std::unique_ptr<BlockCache> cache_;  // keyed by the block's byte start
  FileSlice data_;
  std::shared_ptr<const SkipIndex> skip_index_;
  Compressor compressor_;
};

}  // namespace quorlin
