// Reader of the document store. Byte layout in store_writer.h; the skip
// index in skip_index.h.
#include "quorlin/store/store_reader.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <utility>

#include "block_codec.h"
#include "quorlin/common/binary.h"
#include "store_footer.h"

#include "store_corruption.h"

namespace quorlin {
namespace {

using detail::store_corrupted;
using detail::StoreFooter;

// The document count a decompressed block ends with; none when the block is
// too short to hold it.
std::optional<uint32_t> block_num_docs(const SharedBytes& block) {
  // Fewer than 4 bytes cannot hold the trailing u32 count.
  if (block.len() < 4) return std::nullopt;
  return load_u32_le(block.data() + block.len() - 4);
}

// Document `position` of a decompressed block: document bytes, u32 start
// offsets, u32 count. Every offset is checked against the block, and the
// count against `checkpoint_num_docs` when given, so that a damaged doc range
// in the skip index cannot hand out a document of another slot.
Result<SharedBytes> locate_document(const SharedBytes& block, uint32_t position,
                                    std::optional<uint32_t> checkpoint_num_docs) {
  const size_t len = block.len();
  // Example block holding "ab" and "cde": five document bytes, offsets 0 and 2, count 2, so len is
  // 17.
  const std::optional<uint32_t> declared = block_num_docs(block);
  if (!declared) return store_corrupted(fmt::format("doc store block of {} bytes lacks its document count", len));
  const uint32_t num_docs = *declared;
  // A position past the count means the caller picked the wrong block; exactly the count reads one
  // past the last doc. The two cases get different errors.
  if (position > num_docs)
    return std::unexpected(EngineError::internal_error("Attempted to read doc from wrong block"));
  if (position == num_docs) {
    return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
  }
  // This bound keeps the table arithmetic below from wrapping; len >= 4 is already known from
  // block_num_docs. In the example, 2 <= (17 - 4) / 4 = 3.
  if (num_docs > (len - 4) / 4) {
    return store_corrupted(fmt::format("doc store block of {} bytes declares {} documents", len, num_docs));
  }
  if (checkpoint_num_docs && num_docs != *checkpoint_num_docs) {
    return store_corrupted(fmt::format("doc store block holds {} documents, its skip index checkpoint {}", num_docs,
                                       *checkpoint_num_docs));
  }
  // Start of the offset table, which is also the end of the document bytes: 17 - 4 - 8 = 5 in the
  // example.
  const size_t table = len - 4 - 4 * static_cast<size_t>(num_docs);
  const uint32_t start = load_u32_le(block.data() + table + 4 * static_cast<size_t>(position));
  const size_t end =
      position + 1 < num_docs ? load_u32_le(block.data() + table + 4 * (static_cast<size_t>(position) + 1)) : table;
  // Catches offsets that decrease or run into the table, so the slice always stays inside the
  // document bytes.
  if (start > end || end > table) {
    return store_corrupted(fmt::format("document {} of a doc store block spans bytes {}..{} of {} document bytes",
                                       position, start, end, table));
  }
  return block.slice(start, end);
}

// What the raw iteration keeps of a failed block read.
IoErrorKind io_kind_of(const EngineError& error) {
  // I/O errors keep their kind, corruption becomes InvalidData, and anything else becomes Other.
  // Only this kind is stored per block by RawDocIter.
  if (const IoError* io = error.io_error()) return io->kind();
  return error.kind() == EngineError::Kind::DataCorrupted ? IoErrorKind::InvalidData : IoErrorKind::Other;
}

}  // namespace

StoreReader::StoreReader(FileSlice data, std::shared_ptr<const SkipIndex> skip_index, Compressor compressor,
                         size_t cache_num_blocks)
    : cache_(std::make_unique<BlockCache>(cache_num_blocks)),
      data_(std::move(data)),
      skip_index_(std::move(skip_index)),
      compressor_(compressor) {}

StoreReader::StoreReader(StoreReader&&) noexcept = default;
StoreReader& StoreReader::operator=(StoreReader&&) noexcept = default;
StoreReader::~StoreReader() = default;

Result<StoreReader> StoreReader::open(FileSlice body, size_t cache_num_blocks) {
  const size_t body_len = body.len();
  if (body_len < StoreFooter::kSizeInBytes) {
    return std::unexpected(
        IoError(IoErrorKind::UnexpectedEof,
                fmt::format("File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len={}).", body_len)));
  }
  // The footer is the last fixed-size bytes of the body; everything before it is blocks followed
  // by the skip index.
  auto [rest, footer_slice] = std::move(body).split(body_len - StoreFooter::kSizeInBytes);
  const SharedBytes footer_bytes = QUORLIN_TRY(footer_slice.read_all());
  const StoreFooter footer =
      StoreFooter::deserialize(std::span<const uint8_t, StoreFooter::kSizeInBytes>(footer_bytes.data(), 28));
  if (footer.version != StoreFooter::kVersion) {
    return store_corrupted(
        fmt::format("actual doc store version: {}, expected: {}", footer.version, StoreFooter::kVersion));
  }
  if (footer.compressor_id > 1) return store_corrupted(fmt::format("unknown compressor id {}", footer.compressor_id));
  // Checked before the split, so a damaged offset cannot slice past the blocks.
  if (footer.skip_index_offset > rest.len()) {
    return store_corrupted(fmt::format("doc store skip index offset {} lies past the {} bytes before the footer",
                                       footer.skip_index_offset, rest.len()));
  }
  auto [data, skip_slice] = std::move(rest).split(footer.skip_index_offset);
  SharedBytes skip_bytes = QUORLIN_TRY(skip_slice.read_all());
  SkipIndex skip_index = QUORLIN_TRY(SkipIndex::open(std::move(skip_bytes)));
  // Lookups place a doc in its block by these ranges alone, so they must
  // agree across layers and with the blocks.
  const Checkpoint covered = QUORLIN_TRY(skip_index.check_layers());
  // The bottom layer must start at doc 0 and byte 0 and end exactly at the last block byte.
  // Otherwise read_block could address bytes that are not blocks.
  if (covered.doc_start != 0 || covered.byte_start != 0 || covered.byte_end != data.len()) {
    return store_corrupted(fmt::format("doc store skip index covers {}, not docs from 0 and the {} bytes of blocks",
                                       fmt::streamed(covered), data.len()));
  }
  return StoreReader(std::move(data), std::make_shared<const SkipIndex>(std::move(skip_index)),
                     static_cast<Compressor>(footer.compressor_id), cache_num_blocks);
}

Result<SharedBytes> StoreReader::get_document_bytes(uint32_t doc) const {
  // seek yields the first checkpoint whose doc_end is past doc, or none when doc is at or beyond
  // the last doc_end. A doc that no block holds is the caller's error.
  const std::optional<Checkpoint> checkpoint = QUORLIN_TRY(skip_index_->seek(doc));
  if (!checkpoint) return std::unexpected(EngineError::invalid_argument(fmt::format("Failed to lookup Doc #{}.", doc)));
  // This guards the subtraction below, which would wrap if a damaged checkpoint started after doc.
  if (checkpoint->doc_start > doc) {
    return store_corrupted(fmt::format("doc store skip index sends doc {} to the block of docs {}..{}", doc,
                                       checkpoint->doc_start, checkpoint->doc_end));
  }
  const SharedBytes block = QUORLIN_TRY(read_block(*checkpoint));
  // The checkpoint's doc count goes along so that locate_document rejects a block whose own count
  // disagrees.
  return locate_document(block, doc - checkpoint->doc_start, checkpoint->doc_end - checkpoint->doc_start);
}

Result<SharedBytes> StoreReader::read_block(const Checkpoint& checkpoint) const {
  // The cache is keyed by the block's start byte. Entries are only put after the range check and
  // decompression below succeed.
  if (std::optional<SharedBytes> cached = cache_->get(checkpoint.byte_start)) return *std::move(cached);
  if (checkpoint.byte_start > checkpoint.byte_end || checkpoint.byte_end > data_.len()) {
    return store_corrupted(fmt::format("doc store block at bytes {}..{} lies outside the {} bytes of blocks",
                                       checkpoint.byte_start, checkpoint.byte_end, data_.len()));
  }
  const SharedBytes stored = QUORLIN_TRY(data_.read_bytes(checkpoint.byte_start, checkpoint.byte_end));
  SharedBytes block = QUORLIN_TRY(detail::decompress_block(compressor_, stored));
  // Only successfully decompressed blocks are cached, so a failed read is retried on the next
  // request.
  cache_->put(checkpoint.byte_start, block);
  return block;
}

Result<RawDocIter> StoreReader::iter_raw(std::optional<ReadOnlyBitSet> alive) const {
  std::vector<Checkpoint> checkpoints;
  LayerCursor cursor = skip_index_->checkpoints();
  Checkpoint previous{};
  // The whole bottom layer is read and checked up front. A damaged cursor makes iter_raw fail
  // before any document is yielded.
  while (const std::optional<Checkpoint> checkpoint = QUORLIN_TRY(cursor.next())) {
    if (!checkpoint->follows(previous) || checkpoint->doc_end == checkpoint->doc_start) {
      return store_corrupted(fmt::format("doc store checkpoint {} does not follow {}", fmt::streamed(*checkpoint),
                                         fmt::streamed(previous)));
    }
    checkpoints.push_back(*checkpoint);
    previous = *checkpoint;
  }
  return RawDocIter(*this, std::move(checkpoints), std::move(alive));
}

Result<SharedBytes> StoreReader::doc_iter_next(const RawDocument& item) {
  // An empty block means next handed out an item after the last checkpoint.
  if (!item.block)
    return store_corrupted("the current checkpoint in the doc store iterator is none, this should never happen");
  if (!item.block->has_value()) {
    return std::unexpected(IoError(item.block->error(), "error when reading block in doc store"));
  }
  // No checkpoint count is passed, since read_current_block has already compared it.
  return locate_document(**item.block, item.position, std::nullopt);
}

RawDocIter::RawDocIter(const StoreReader& reader, std::vector<Checkpoint> checkpoints,
                       std::optional<ReadOnlyBitSet> alive)
    : reader_(&reader),
      checkpoints_(std::move(checkpoints)),
      alive_(std::move(alive)),
      num_docs_(checkpoints_.empty() ? 0 : checkpoints_.back().doc_end) {
  // The first block is loaded here; next only reloads when a doc passes the current checkpoint's
  // doc_end.
  read_current_block();
}

void RawDocIter::read_current_block() {
  // Past the last checkpoint block_ is left empty, which doc_iter_next reports as corruption.
  if (checkpoint_index_ >= checkpoints_.size()) {
    block_.reset();
    return;
  }
  // After a block whose count disagrees with its checkpoint, the doc ids of
  // the blocks that follow are in doubt as well: none of them is served.
  if (doc_ranges_broken_) {
    // Failures are stored as an error kind in block_ rather than ending iteration. Every doc of a
    // bad block still comes out, each as an error.
    block_.emplace(std::unexpected(IoErrorKind::InvalidData));
    return;
  }
  const Checkpoint& checkpoint = checkpoints_[checkpoint_index_];
  Result<SharedBytes> block = reader_->read_block(checkpoint);
  if (!block) {
    block_.emplace(std::unexpected(io_kind_of(block.error())));
    return;
  }
  const std::optional<uint32_t> num_docs = block_num_docs(*block);
  // A block too short to hold its count is passed along here and reported later by
  // locate_document.
  if (num_docs && *num_docs != checkpoint.doc_end - checkpoint.doc_start) {
    doc_ranges_broken_ = true;
    block_.emplace(std::unexpected(IoErrorKind::InvalidData));
    return;
  }
  block_.emplace(*std::move(block));
}

std::optional<RawDocument> RawDocIter::next() {
  while (doc_ < num_docs_) {
    // Example with checkpoints [0,3) and [3,5): doc 3 moves to index 1, loads that block and
    // restarts the position at 0.
    if (checkpoint_index_ < checkpoints_.size() && doc_ >= checkpoints_[checkpoint_index_].doc_end) {
      ++checkpoint_index_;
      read_current_block();
      position_ = 0;
    }
    const uint32_t doc = doc_++;
    const uint32_t position = position_++;
    // Deleted docs are skipped only after doc_ and position_ advance, so positions stay aligned
    // with the block's offset table.
    if (alive_ && !alive_->contains(doc)) continue;
    // Each item gets its own copy of block_, so it keeps working after next moves on to another
    // block.
    return RawDocument{block_, position};
  }
  return std::nullopt;
}

}  // namespace quorlin
