// The block compressor of the store writer: turns each full block into its
// stored form, writes it, and records its checkpoint; at the end writes the
// skip index and the store footer (layouts in store_writer.h).
//
// StoreCompressor runs a BlockCompressor either inline or on the thread
// "docstore-compressor-thread", fed through a channel bounded to 3
// messages; both produce the same bytes. Owned by one StoreWriter; the
// BlockCompressor is touched only by the thread that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorlin/common/channel.h"
#include "quorlin/common/error.h"
#include "quorlin/common/thread.h"
#include "quorlin/directory/write_handle.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/store/skip_index_builder.h"
#include "quorlin/store/store_reader.h"

namespace quorlin::detail {

class BlockCompressor {
 public:
  BlockCompressor(WriteHandle writer, Compressor compressor);
  BlockCompressor(BlockCompressor&&) noexcept = default;

  // Writes the stored form of `block` (num_docs_in_block > 0, a Panic
  // otherwise) and records its checkpoint.
  [[nodiscard]] IoResult<void> compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs_in_block);
  // Writes the blocks of `reader` unchanged, with its checkpoints shifted.
  [[nodiscard]] IoResult<void> stack(const StoreReader& reader);
  // Writes the skip index and the footer, then terminates the file.
  [[nodiscard]] IoResult<void> close();

 private:
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes);

  SkipIndexBuilder skip_index_builder_;
  std::vector<uint8_t> intermediary_buffer_;  // reused for every block's stored form
  WriteHandle writer_;
  uint64_t written_ = 0;  // body offset of the next byte
  uint32_t first_doc_in_block_ = 0;
  Compressor compressor_;
};

struct CompressBlockAndWrite {
  std::vector<uint8_t> block;
  uint32_t num_docs = 0;
};
struct StackStore {
  StoreReader reader;
};
using BlockCompressorMessage = std::variant<CompressBlockAndWrite, StackStore>;

class StoreCompressor {
 public:
  static constexpr size_t kChannelCapacity = 3;
  static constexpr const char* kThreadName = "docstore-compressor-thread";

  // Errors: the system's error when the thread cannot start.
  [[nodiscard]] static IoResult<std::unique_ptr<StoreCompressor>> create(WriteHandle writer, Compressor compressor,
                                                                         bool dedicated_thread);
  StoreCompressor(const StoreCompressor&) = delete;
  StoreCompressor& operator=(const StoreCompressor&) = delete;
  // Closes the channel and waits for the thread, whose result is dropped.
  ~StoreCompressor();

  // With a thread, `block` is copied into the message.
  [[nodiscard]] IoResult<void> compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs_in_block);
  [[nodiscard]] IoResult<void> stack(StoreReader reader);
  // Inline: BlockCompressor::close. Thread: closes the channel and returns
  // the thread's result.
  [[nodiscard]] IoResult<void> close();

  StoreCompressor() = default;

 private:
  // A send to a thread that has ended joins it: its error, or "Unidentified
  // error." when it ended without one.
  [[nodiscard]] IoResult<void> send(BlockCompressorMessage message);
  // The thread's result; "Thread already joined." when it was joined
  // before, "Compressing thread panicked." when it stopped on a Panic.
  [[nodiscard]] IoResult<void> join();

  std::optional<BlockCompressor> inline_;                 // inline mode
  std::optional<Sender<BlockCompressorMessage>> sender_;  // thread mode, until close
  std::optional<JoinHandle<IoResult<void>>> thread_;      // thread mode, until joined
};

}  // namespace quorlin::detail
