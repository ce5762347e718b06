// Writer of the document store. Byte layout in store_writer.h.
#include "quorlin/store/store_writer.h"

#include <limits>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "store_compressor.h"

namespace quorlin {

StoreWriter::StoreWriter(std::unique_ptr<detail::StoreCompressor> block_compressor, uint64_t block_size,
                         Compressor compressor)
    : block_compressor_(std::move(block_compressor)), block_size_(block_size), compressor_(compressor) {}

StoreWriter::StoreWriter(StoreWriter&&) noexcept = default;
StoreWriter& StoreWriter::operator=(StoreWriter&&) noexcept = default;
StoreWriter::~StoreWriter() = default;

IoResult<StoreWriter> StoreWriter::create(WriteHandle writer, Compressor compressor, uint64_t block_size,
                                          bool dedicated_thread) {
  auto block_compressor = QUORLIN_TRY(detail::StoreCompressor::create(std::move(writer), compressor, dedicated_thread));
  return StoreWriter(std::move(block_compressor), block_size, compressor);
}

// The bytes go in before the size check; finish_document trims them back off if the block would
// grow too large.
IoResult<void> StoreWriter::store_bytes(std::span<const uint8_t> bytes) {
  const size_t start = current_block_.size();
  current_block_.insert(current_block_.end(), bytes.begin(), bytes.end());
  return finish_document(start);
}

IoResult<void> StoreWriter::finish_document(size_t start) {
  // Offsets are u32, and so is the length prefix of an lz4 block.
  const uint64_t block_len = current_block_.size() + 4 * (static_cast<uint64_t>(doc_pos_.size()) + 2);
  if (block_len > std::numeric_limits<uint32_t>::max()) {
    // Only this document is dropped. The block keeps its earlier docs and stays within the u32
    // limit.
    current_block_.resize(start);
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "document store block would pass 4 GiB"));
  }
  doc_pos_.push_back(static_cast<uint32_t>(start));
  ++num_docs_in_current_block_;
  // 8 bytes per document, not the 4 its offset takes: the finished block
  // stays near the block size.
  if (current_block_.size() + 8 * doc_pos_.size() > block_size_) return send_current_block();
  return {};
}

IoResult<void> StoreWriter::send_current_block() {
  // Tested on the documents, not the bytes: documents of zero bytes still
  // need their block.
  if (doc_pos_.empty()) return {};
  const size_t data_len = current_block_.size();
  // This gives the layout locate_document reads: doc bytes, then the start offsets, then the
  // count.
  for (const uint32_t pos : doc_pos_) append_u32_le(current_block_, pos);
  append_u32_le(current_block_, static_cast<uint32_t>(doc_pos_.size()));
  if (IoResult<void> sent = block_compressor_->compress_block_and_write(current_block_, num_docs_in_current_block_);
      !sent) {
    // Only the appended table is trimmed away, so the pending docs remain as they were before the
    // call.
    current_block_.resize(data_len);
    return sent;
  }
  current_block_.clear();
  doc_pos_.clear();
  num_docs_in_current_block_ = 0;
  return {};
}

IoResult<void> StoreWriter::stack(StoreReader reader) {
  QUORLIN_ASSERT_MSG(reader.compressor() == compressor_, "stacked doc store uses another compressor");
  // Pending docs are sent first, so their block precedes the stacked blocks and their doc ids come
  // before the stacked ones.
  QUORLIN_TRY(send_current_block());
  return block_compressor_->stack(std::move(reader));
}

IoResult<void> StoreWriter::close() {
  QUORLIN_ASSERT_MSG(block_compressor_ != nullptr, "store writer closed twice");
  IoResult<void> flushed = send_current_block();
  // The compressor is moved out before anything can fail, so a second close hits the assert. The
  // buffers are released even when the flush failed.
  std::unique_ptr<detail::StoreCompressor> block_compressor = std::move(block_compressor_);
  current_block_ = {};
  doc_pos_ = {};
  if (!flushed) return flushed;
  return block_compressor->close();
}

}  // namespace quorlin
