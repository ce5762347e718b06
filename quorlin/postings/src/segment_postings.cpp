#include "quorlin/postings/segment_postings.h"

#include <algorithm>

namespace quorlin {

void SegmentPostings::next_block() {
  cur_ = 0;
  block_postings_.advance();
}

DocId SegmentPostings::seek(DocId target) {
  if (doc() >= target) return doc();
  block_postings_.seek(target);
  // The block's last doc, or a TERMINATED slot, is at or above the target,
  // so the search ends at most at 127.
  const BlockSegmentPostings::Block& docs = block_postings_.doc_block();
  size_t h = 0;
  for (size_t w = 64; w > 0; w /= 2) h += docs[h + w - 1] < target ? w : 0;
  cur_ = h;
  return docs[h];
}

void SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& output) {
  if (!position_reader_) {
    output.clear();
    return;
  }
  const uint32_t term_freq = this->term_freq();
  const BlockSegmentPostings::Block& freqs = block_postings_.freq_block();
  // The sum of the block's frequencies before cur_, extended from the last
  // call while the cursor stays in the same block: a walk over a block costs
  // 128 additions, not 128 x 64 (BM_IterateDocsAndPositions: 21.7 M docs/s
  // summing afresh, 34.4 M docs/s extending).
  // Blocks are told apart by their last doc (TERMINATED for the tail).
  const DocId block_id = block_postings_.skip_reader().last_doc_in_block();
  if (block_id != summed_block_ || summed_cur_ > cur_) {
    summed_block_ = block_id;
    summed_cur_ = 0;
    summed_freqs_ = 0;
  }
  for (; summed_cur_ < cur_; ++summed_cur_) summed_freqs_ += freqs[summed_cur_];
  const uint64_t read_offset = block_postings_.skip_reader().position_offset() + summed_freqs_;
  // Frequencies of a damaged block can be anything; never size the output
  // beyond what the record can hold.
  const uint64_t max_values = position_reader_->max_num_values();
  if (read_offset > max_values || term_freq > max_values - read_offset) {
    output.clear();
    return;
  }
  output.resize(term_freq);
  position_reader_->read(read_offset, output);
  uint32_t position = offset;
  for (uint32_t& value : output) {
    position += value;
    value = position;
  }
}

void SegmentPostings::positions(std::vector<uint32_t>& output) { positions_with_offset(0, output); }

Result<BlockSegmentPostings> open_block_postings_for_term(const TermInfo& term_info, const FileSlice& postings_data,
                                                          IndexRecordOption field_option,
                                                          IndexRecordOption requested) {
  return BlockSegmentPostings::open(term_info, postings_data, field_option, requested);
}

Result<SegmentPostings> open_postings_for_term(const TermInfo& term_info, const FileSlice& postings_data,
                                               const FileSlice& positions_data, IndexRecordOption field_option,
                                               IndexRecordOption requested) {
  const IndexRecordOption effective = std::min(field_option, requested);
  BlockSegmentPostings block_postings =
      QUORLIN_TRY(BlockSegmentPostings::open(term_info, postings_data, field_option, effective));
  std::optional<PositionReader> position_reader;
  if (effective == IndexRecordOption::WithFreqsAndPositions) {
    const TermInfo::Range range = term_info.positions_range;
    if (range.start > range.end || range.end > positions_data.len()) {
      return std::unexpected(DataCorruption::comment_only("positions range past the end of the positions data"));
    }
    SharedBytes record = QUORLIN_TRY(positions_data.read_bytes(range.start, range.end));
    position_reader = QUORLIN_TRY(PositionReader::open(std::move(record)));
  }
  return SegmentPostings(std::move(block_postings), std::move(position_reader));
}

}  // namespace quorlin
