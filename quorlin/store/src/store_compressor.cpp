/*
 * BlockCompressor writes each block's compressed bytes to the file, counting the bytes written and
 * the next doc id, and hands the SkipIndexBuilder one checkpoint per block. stack appends another
 * store's blocks byte for byte after checking its bottom-layer checkpoints, then records them
 * shifted by the current doc and byte position. close writes the skip index and then the footer,
 * so it must come after every block. StoreCompressor runs one BlockCompressor either inline or on
 * its own thread fed by a bounded channel. When the thread fails, it drops its receiver, and the
 * next send or close joins the thread to fetch the error.
 */
#include "store_compressor.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <limits>
#include <utility>

#include "block_codec.h"
#include "quorlin/common/panic.h"
#include "store_footer.h"

namespace quorlin::detail {
namespace {

// Errors found in the stacked store are InvalidData, because the fault is in that store's bytes
// and not in the caller's request.
IoError invalid_stacked_store(std::string text) { return IoError(IoErrorKind::InvalidData, std::move(text)); }

// The bottom layer of a store about to be stacked, checked to run from doc
// 0 and byte 0 to the end of its blocks without gaps: the skip index
// builder would stop the thread on a gap, and the file is untrusted.
IoResult<std::vector<Checkpoint>> checked_checkpoints(const StoreReader& reader) {
  std::vector<Checkpoint> checkpoints;
  LayerCursor cursor = reader.skip_index().checkpoints();
  Checkpoint previous{};
  while (true) {
    Result<std::optional<Checkpoint>> next = cursor.next();
    if (!next) return std::unexpected(invalid_stacked_store(next.error().to_string()));
    if (!*next) break;
    const Checkpoint& checkpoint = **next;
    // previous starts as the all-zero checkpoint, so the first checkpoint must follow it.
    // Checkpoints that cover no docs are refused, the same test StoreReader::iter_raw applies.
    if (!checkpoint.follows(previous) || checkpoint.doc_end == checkpoint.doc_start) {
      return std::unexpected(invalid_stacked_store(fmt::format("stacked doc store checkpoint {} does not follow {}",
                                                               fmt::streamed(checkpoint), fmt::streamed(previous))));
    }
    checkpoints.push_back(checkpoint);
    previous = checkpoint;
  }
  // An empty stacked store leaves previous at zero, so it passes only when it has no block bytes
  // either.
  if (previous.byte_end != reader.data().len()) {
    return std::unexpected(invalid_stacked_store(fmt::format(
        "stacked doc store checkpoints end at byte {} of {} bytes of blocks", previous.byte_end, reader.data().len())));
  }
  return checkpoints;
}

}  // namespace

BlockCompressor::BlockCompressor(WriteHandle writer, Compressor compressor)
    : writer_(std::move(writer)), compressor_(compressor) {}

IoResult<void> BlockCompressor::write(std::span<const uint8_t> bytes) {
  QUORLIN_TRY(writer_.write_all(bytes));
  written_ += bytes.size();
  return {};
}

IoResult<void> BlockCompressor::compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs_in_block) {
  QUORLIN_ASSERT(num_docs_in_block > 0);
  QUORLIN_TRY(compress_block(compressor_, block, intermediary_buffer_));
  // start is taken before the write, so the checkpoint spans exactly this block's stored bytes.
  // For example, a first block of 10 docs written as 300 bytes gives {0, 10, 0, 300}, and the next
  // block starts at doc 10 and byte 300.
  const uint64_t start = written_;
  QUORLIN_TRY(write(intermediary_buffer_));
  const Checkpoint checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs_in_block, start, written_};
  skip_index_builder_.insert(checkpoint);
  // The next block's docs are numbered on from here; stack advances the same counter.
  first_doc_in_block_ = checkpoint.doc_end;
  return {};
}

IoResult<void> BlockCompressor::stack(const StoreReader& reader) {
  const std::vector<Checkpoint> checkpoints = QUORLIN_TRY(checked_checkpoints(reader));
  // The stacked blocks land after everything already written. Each of their doc ids moves up by
  // the docs already stored, and each byte offset moves up by the bytes already written.
  const uint32_t doc_shift = first_doc_in_block_;
  const uint64_t byte_shift = written_;
  // The test is written as doc_end > max - shift so the check cannot itself wrap around. The
  // blocks are not written yet when it fails.
  if (!checkpoints.empty() && checkpoints.back().doc_end > std::numeric_limits<uint32_t>::max() - doc_shift) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "stacked doc stores hold more than 2^32 documents"));
  }
  const SharedBytes data = QUORLIN_TRY(reader.data().read_all());
  // The blocks are copied unchanged, with no decompression, which only works when both stores use
  // the same compressor (StoreWriter::stack asserts this).
  QUORLIN_TRY(write(data.as_slice()));
  for (const Checkpoint& c : checkpoints) {
    const Checkpoint shifted{c.doc_start + doc_shift, c.doc_end + doc_shift, c.byte_start + byte_shift,
                             c.byte_end + byte_shift};
    skip_index_builder_.insert(shifted);
    // Updated per checkpoint, so after the loop the next inline block continues from the last
    // stacked doc.
    first_doc_in_block_ = shifted.doc_end;
  }
  return {};
}

IoResult<void> BlockCompressor::close() {
  // Taken before the skip index is written, so it equals the length of all blocks, which is the
  // offset the footer records.
  const uint64_t skip_index_offset = written_;
  std::vector<uint8_t> skip_index;
  skip_index_builder_.write(skip_index);
  QUORLIN_TRY(write(skip_index));
  const StoreFooter footer{StoreFooter::kVersion, skip_index_offset, static_cast<uint8_t>(compressor_)};
  QUORLIN_TRY(write(footer.serialize()));
  // Flushes the buffer and the inner writer, then terminates it.
  return writer_.terminate();
}

IoResult<std::unique_ptr<StoreCompressor>> StoreCompressor::create(WriteHandle writer, Compressor compressor,
                                                                   bool dedicated_thread) {
  auto store_compressor = std::make_unique<StoreCompressor>();
  if (!dedicated_thread) {
    store_compressor->inline_.emplace(std::move(writer), compressor);
    return store_compressor;
  }
  auto [sender, receiver] = channel<BlockCompressorMessage>(kChannelCapacity);
  // The function object owns the BlockCompressor and the receiver. It handles messages in send
  // order until recv yields none, then closes the file.
  auto body = [block_compressor = BlockCompressor(std::move(writer), compressor),
               receiver = std::move(receiver)]() mutable -> IoResult<void> {
    while (std::optional<BlockCompressorMessage> message = receiver.recv()) {
      IoResult<void> done;
      if (auto* block = std::get_if<CompressBlockAndWrite>(&*message)) {
        done = block_compressor.compress_block_and_write(block->block, block->num_docs);
      } else {
        done = block_compressor.stack(std::get<StackStore>(*message).reader);
      }
      // The receiver goes with this function object, so the writer's next
      // send fails and collects the error.
      if (!done) return done;
    }
    // Reached only when every message succeeded and the channel has ended. On an earlier error the
    // file is never closed.
    return block_compressor.close();
  };
  auto thread = QUORLIN_TRY(spawn_thread(kThreadName, kDefaultStackSize, std::move(body)));
  store_compressor->sender_.emplace(std::move(sender));
  store_compressor->thread_.emplace(std::move(thread));
  return store_compressor;
}

StoreCompressor::~StoreCompressor() {
  // Without close the thread still drains the channel; wait for it rather
  // than leave it writing behind the writer's back.
  sender_.reset();
  // Resetting the sender lets the loop end. After a successful close or join, thread_ is empty and
  // nothing is joined twice.
  if (thread_) (void)join();
}

IoResult<void> StoreCompressor::compress_block_and_write(std::span<const uint8_t> block, uint32_t num_docs_in_block) {
  if (inline_) return inline_->compress_block_and_write(block, num_docs_in_block);
  // The span may not outlive this call, so the bytes go into the message by value.
  return send(CompressBlockAndWrite{{block.begin(), block.end()}, num_docs_in_block});
}

IoResult<void> StoreCompressor::stack(StoreReader reader) {
  if (inline_) return inline_->stack(reader);
  return send(StackStore{std::move(reader)});
}

IoResult<void> StoreCompressor::close() {
  if (inline_) {
    IoResult<void> closed = inline_->close();
    inline_.reset();
    return closed;
  }
  // Dropping the sender ends the thread's loop, and join then returns either the close result or
  // the first error.
  sender_.reset();
  return join();
}

IoResult<void> StoreCompressor::send(BlockCompressorMessage message) {
  QUORLIN_ASSERT_MSG(sender_.has_value(), "store writer used after close");
  if (sender_->send(std::move(message))) return {};
  // A refused send means the receiver is gone, so the thread has returned. join hands back its
  // error; when it returned success, the fixed "Unidentified error." is reported instead.
  QUORLIN_TRY(join());
  return std::unexpected(IoError(IoErrorKind::Other, "Unidentified error."));
}

IoResult<void> StoreCompressor::join() {
  if (!thread_) return std::unexpected(IoError(IoErrorKind::Other, "Thread already joined."));
  // thread_ is emptied before joining, so later calls (send, close, the destructor) see that it
  // was already joined.
  JoinHandle<IoResult<void>> thread = std::move(*thread_);
  thread_.reset();
  std::expected<IoResult<void>, ThreadPanic> joined = thread.join();
  if (!joined) return std::unexpected(IoError(IoErrorKind::Other, "Compressing thread panicked."));
  return std::move(*joined);
}

}  // namespace quorlin::detail
