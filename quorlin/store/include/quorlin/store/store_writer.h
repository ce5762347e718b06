// StoreWriter: writes the documents of one segment into its ".store" file,
// packed into blocks of about `block_size` bytes, each compressed (none or
// lz4) by a block compressor running inline or on a dedicated thread named
// "docstore-compressor-thread". Also appends the compressed blocks of other
// stores unchanged (stacking), for merges.
//
// Body of the ".store" file (the component writer appends the file footer
// behind it):
//
//   part        content
//   blocks      the stored form of block 0, block 1, ... back to back
//   skip index  skip_index.h; starts at the offset recorded in the footer
//   footer      28 bytes: u32 version 1, u64 skip-index offset, u8
//               compressor id (0 none, 1 lz4), 15 zero bytes
//
// A block before compression (little-endian):
//
//   field           width        meaning
//   document bytes  variable     each document's stored bytes, in doc order
//   start offsets   4 per doc    u32 offset of each document from the block start
//   document count  4            u32, at least 1
//
// The last document ends where the offsets begin. Stored form: none, the
// block itself; lz4, the u32 block length then one raw LZ4 block.
//
// Used by one thread at a time (the indexing worker or merger that owns the
// segment). Move-only. Dropping a writer without close discards its current
// block; with a dedicated thread, the drop waits for that thread to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/store/store_reader.h"

namespace quorlin {

namespace detail {
class StoreCompressor;
}

class StoreWriter {
 public:
  // A writer over `writer`, the component writer of the ".store" file.
  // `block_size`: the docstore_blocksize setting. `dedicated_thread`: compress
  // and write on the "docstore-compressor-thread", fed through a channel of
  // 3 blocks. Errors: the system's error when the thread cannot start.
  [[nodiscard]] static IoResult<StoreWriter> create(WriteHandle writer, Compressor compressor, uint64_t block_size,
                                                    bool dedicated_thread);

  StoreWriter(StoreWriter&&) noexcept;
  StoreWriter& operator=(StoreWriter&&) noexcept;
  ~StoreWriter();

  // Appends one document's stored bytes; its doc id is the number of
  // documents stored before it, stacked ones included. Errors: the write
  // errors of a block flushed now (with a dedicated thread, an earlier
  // block's error surfaces here); InvalidInput when the block would pass
  // 4 GiB, and then the document is not stored. After a write error the
  // document stays in the current block.
  [[nodiscard]] IoResult<void> store_bytes(std::span<const uint8_t> bytes);

  // Like store_bytes, with the document's bytes appended by `encode`
  // straight into the current block: `encode(std::vector<uint8_t>& block)`
  // appends them and returns IoResult<void>. An encoding error is returned
  // and the bytes it appended are dropped.
  template <class Encode>
  [[nodiscard]] IoResult<void> store_with(Encode&& encode) {
    const size_t start = current_block_.size();
    if (IoResult<void> encoded = std::forward<Encode>(encode)(current_block_); !encoded) {
      current_block_.resize(start);
      return encoded;
    }
    return finish_document(start);
  }

  // Appends every block of `reader`'s store unchanged, after flushing the
  // current block. Precondition: the reader uses this writer's compressor
  // (a Panic otherwise). Errors: the reader's read errors; InvalidData when
  // its checkpoints do not decode or do not run from doc 0 and byte 0 to
  // the end of its blocks; the write errors.
  [[nodiscard]] IoResult<void> stack(StoreReader reader);

  Compressor compressor() const { return compressor_; }

  // Flushes the last block, writes the skip index and the footer and
  // terminates the file. Called once; the writer is spent afterwards.
  // Errors: every write error not reported yet; with a dedicated thread,
  // "Compressing thread panicked." when it stopped on a Panic.
  [[nodiscard]] IoResult<void> close();

 private:
  StoreWriter(std::unique_ptr<detail::StoreCompressor> block_compressor, uint64_t block_size, Compressor compressor);

  // The document whose bytes begin at `start` of the current block is
  // complete: records it and flushes the block when full.
  IoResult<void> finish_document(size_t start);
  IoResult<void> send_current_block();

  std::vector<uint8_t> current_block_;
  std::vector<uint32_t> doc_pos_;                              // start offset of each document in current_block_
  std::unique_ptr<detail::StoreCompressor> block_compressor_;  // null once closed
  uint64_t block_size_;
  uint32_t num_docs_in_current_block_ = 0;
  Compressor compressor_;
};

}  // namespace quorlin
