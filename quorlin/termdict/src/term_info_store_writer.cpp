// Term info store writer. Byte layout in term_info_store_writer.h.
#include "quorlin/termdict/term_info_store_writer.h"

#include <algorithm>

#include "quorlin/bitpacker/bit_packer.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {

// The buffer never holds more than one block, because it is flushed at exactly kBlockLen records.
TermInfoStoreWriter::TermInfoStoreWriter() { buffer_.reserve(kBlockLen); }

void TermInfoStoreWriter::write_term_info(const TermInfo& term_info) {
  QUORLIN_ASSERT(term_info.postings_range.start <= term_info.postings_range.end);
  QUORLIN_ASSERT(term_info.positions_range.start <= term_info.positions_range.end);
  // Only the starts are checked against the block's first record; flush_block subtracts them
  // unsigned, so a smaller start would wrap.
  if (!buffer_.empty()) {
    // Records are stored as differences to the block's first one.
    const TermInfo& ref = buffer_.front();
    QUORLIN_ASSERT(term_info.postings_range.start >= ref.postings_range.start);
    QUORLIN_ASSERT(term_info.positions_range.start >= ref.positions_range.start);
  }
  // num_terms_ counts buffered records too, so the dictionary builder's assertions see the new
  // count right after each call.
  ++num_terms_;
  buffer_.push_back(term_info);
  if (buffer_.size() == kBlockLen) flush_block();
}

void TermInfoStoreWriter::flush_block() {
  const TermInfo& ref = buffer_.front();
  const TermInfo& last = buffer_.back();
  // Only the last record's ends are stored; the reader takes each other record's end from the next
  // record's starts. Example: postings starts 100, 130, 150 with a last end of 190 store 30, 50
  // and an end of 90.
  const uint64_t postings_end = last.postings_range.end - ref.postings_range.start;
  const uint64_t positions_end = last.positions_range.end - ref.positions_range.start;
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the reference's doc_freq is kept in the meta, not in the packed bits.
  for (size_t i = 1; i < buffer_.size(); ++i) max_doc_freq = std::max(max_doc_freq, buffer_[i].doc_freq);
  const uint8_t doc_freq_width = compute_num_bits(max_doc_freq);
  // Example: a postings_end of 90 needs compute_num_bits(90) = 7 bits per postings value.
  const uint8_t postings_width = compute_num_bits(postings_end);
  const uint8_t positions_width = compute_num_bits(positions_end);

  const size_t at = block_meta_bytes_.size();
  block_meta_bytes_.resize(at + kBlockMetaLen);
  uint8_t* meta = block_meta_bytes_.data() + at;
  // The data offset is the number of bytes packed so far, which is where this block's bits begin.
  store_u64_le(meta, packed_data_.size());
  ref.serialize_into(std::span<uint8_t, TermInfo::kNumBytes>(meta + 8, TermInfo::kNumBytes));
  meta[36] = doc_freq_width;
  meta[37] = postings_width;
  meta[38] = positions_width;

  BitPacker packer;
  for (size_t i = 1; i < buffer_.size(); ++i) {
    const TermInfo& info = buffer_[i];
    packer.write(info.postings_range.start - ref.postings_range.start, postings_width, packed_data_);
    packer.write(info.positions_range.start - ref.positions_range.start, positions_width, packed_data_);
    packer.write(info.doc_freq, doc_freq_width, packed_data_);
  }
  packer.write(postings_end, postings_width, packed_data_);
  packer.write(positions_end, positions_width, packed_data_);
  // Pads with zero bits to a byte boundary, so the next block's data offset is a whole byte.
  packer.flush(packed_data_);
  buffer_.clear();
}

IoResult<uint64_t> TermInfoStoreWriter::serialize(FstSink& sink) {
  // Packs the partial last block here. With no terms there are no metas and no data, and the
  // result is 16.
  if (!buffer_.empty()) flush_block();
  std::vector<uint8_t> header;
  header.reserve(kHeaderLen);
  append_u64_le(header, block_meta_bytes_.size());
  append_u64_le(header, num_terms_);
  QUORLIN_TRY(sink.write(header));
  QUORLIN_TRY(sink.write(block_meta_bytes_));
  QUORLIN_TRY(sink.write(packed_data_));
  // This total is the store length S that the dictionary builder writes into its trailer.
  return kHeaderLen + block_meta_bytes_.size() + packed_data_.size();
}

}  // namespace quorlin
