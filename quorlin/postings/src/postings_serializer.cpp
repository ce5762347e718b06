/*
 * Writes one field's postings term by term. write_doc buffers docs and frequencies, and each full
 * block is packed into postings_buffer_ while SkipSerializer records its skip entry. close_term
 * appends the partial tail as VInts, then writes the skip length, the skip data and the buffered
 * blocks to the output. Calls go new_term, then write_doc for each doc, then close_term.
 * written_bytes_ counts every byte sent to the output, which FieldSerializer uses for the term's
 * range.
 */
#include "quorlin/postings/postings_serializer.h"

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {

PostingsSerializer::PostingsSerializer(TerminatingWrite& output, IndexRecordOption mode,
                                       std::optional<FieldNormReader> fieldnorm_reader, float average_fieldnorm)
    : output_(&output),
      mode_(mode),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      average_fieldnorm_(average_fieldnorm) {
  // Block maxima rank the documents of one term against each other, which
  // takes only the norm part of the weight: the same for every term of the
  // field, so built once here instead of per term.
  if (fieldnorm_reader_ && fieldnorm_reader_->num_docs() > 0) {
    // Uses zero idf, so the weight serves only for its per-doc norm and frequency factor.
    norm_weight_ = Bm25Weight::with_idf(0.0f, average_fieldnorm_);
  }
}

void PostingsSerializer::new_term(uint32_t term_doc_freq, bool record_term_freq) {
  block_len_ = 0;
  last_doc_id_encoded_ = 0;
  // A term records frequencies only when the field's mode does and the caller asks for them;
  // otherwise only docs are packed.
  term_has_freq_ = mode_ != IndexRecordOption::Basic && record_term_freq;
  if (!term_has_freq_ || !norm_weight_) return;
  const uint32_t num_docs = fieldnorm_reader_->num_docs();
  // A term cannot appear in more docs than the field has norms for. The check runs only when block
  // maxima are computed.
  QUORLIN_ASSERT_MSG(num_docs >= term_doc_freq, fmt::format("{} >= {}", num_docs, term_doc_freq));
}

void PostingsSerializer::write_doc(DocId doc, uint32_t term_freq) {
  docs_[block_len_] = doc;
  freqs_[block_len_] = term_freq;
  // A full block is packed at once, so block_len_ is always below the block size between calls.
  if (++block_len_ == kCompressionBlockSize) write_block();
}

std::pair<uint8_t, uint32_t> PostingsSerializer::block_max_pair() const {
  // Without norms, every block max is written as id 0 with frequency 0.
  if (!norm_weight_) return {0, 0};
  uint8_t best_id = fieldnorm_reader_->id_at(docs_[0]);
  uint32_t best_tf = freqs_[0];
  float best = norm_weight_->tf_factor(best_id, static_cast<float>(best_tf));
  for (size_t i = 1; i < kCompressionBlockSize; ++i) {
    const uint8_t id = fieldnorm_reader_->id_at(docs_[i]);
    const float factor = norm_weight_->tf_factor(id, static_cast<float>(freqs_[i]));
    // Ties, and comparisons with NaN, go to the later document.
    if (!(best > factor)) {
      best = factor;
      best_id = id;
      best_tf = freqs_[i];
    }
  }
  return {best_id, best_tf};
}

void PostingsSerializer::write_block() {
  std::array<uint8_t, BlockCodec::compressed_block_size(32)> packed;
  // Zero means no block has been written yet for this term, so the first block's deltas have no
  // previous doc.
  const std::optional<uint32_t> initial =
      last_doc_id_encoded_ == 0 ? std::nullopt : std::optional<uint32_t>(last_doc_id_encoded_);
  const uint8_t doc_bits = codec_.num_bits_strictly_sorted(initial, docs_);
  size_t len = codec_.compress_strictly_sorted(initial, docs_, packed, doc_bits);
  // The next block's deltas, and the tail's, are taken from this last doc.
  last_doc_id_encoded_ = docs_[kCompressionBlockSize - 1];
  skip_.write_doc(last_doc_id_encoded_, doc_bits);
  postings_buffer_.insert(postings_buffer_.end(), packed.begin(), packed.begin() + len);
  if (term_has_freq_) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kCompressionBlockSize; ++i) {
      // Every frequency is at least 1, so the value is stored minus one. A block of all ones then
      // packs as zero-width, and the strict-delta flag in the skip entry tells the reader to add 1
      // back.
      scratch_[i] = freqs_[i] - 1;
      sum += freqs_[i];
    }
    const uint8_t tf_bits = codec_.num_bits(scratch_);
    len = codec_.compress(scratch_, packed, tf_bits);
    postings_buffer_.insert(postings_buffer_.end(), packed.begin(), packed.begin() + len);
    skip_.write_term_freq(tf_bits);
    // The frequency sum enters the skip entry only when positions are recorded, giving the 12-byte
    // entry; frequencies without positions give 8 bytes.
    if (mode_ == IndexRecordOption::WithFreqsAndPositions) skip_.write_total_term_freq(sum);
    const auto [fieldnorm_id, term_freq] = block_max_pair();
    skip_.write_blockwand_max(fieldnorm_id, term_freq);
  }
  block_len_ = 0;
}

IoResult<void> PostingsSerializer::close_term() {
  if (block_len_ > 0) {
    DocId previous = last_doc_id_encoded_;
    for (size_t i = 0; i < block_len_; ++i) {
      // Tail docs are deltas from the last packed doc, or from 0 when there is no block. They are
      // followed by the raw frequencies, which are not stored minus one.
      write_vint_u32(docs_[i] - previous, postings_buffer_);
      previous = docs_[i];
    }
    if (term_has_freq_) {
      for (size_t i = 0; i < block_len_; ++i) write_vint_u32(freqs_[i], postings_buffer_);
    }
    block_len_ = 0;
  }
  // A term with no full block writes no skip length at all, and the reader looks for one only when
  // doc_freq reaches a whole block.
  if (!skip_.data().empty()) {
    header_.clear();
    write_vint(skip_.data().size(), header_);
    QUORLIN_TRY(output_->write_all(header_));
    QUORLIN_TRY(output_->write_all(skip_.data()));
    written_bytes_ += header_.size() + skip_.data().size();
  }
  QUORLIN_TRY(output_->write_all(postings_buffer_));
  written_bytes_ += postings_buffer_.size();
  // Both buffers keep their capacity for the next term.
  skip_.clear();
  postings_buffer_.clear();
  return {};
}

}  // namespace quorlin
