#include "quorlin/core/inverted_index_reader.h"

namespace quorlin {

InvertedIndexReader InvertedIndexReader::empty(IndexRecordOption option) {
  return InvertedIndexReader(TermDictionary::empty(), FileSlice::empty(), FileSlice::empty(), option, 0);
}

Result<std::optional<TermInfo>> InvertedIndexReader::get_term_info(const Term& term) const {
  return terms_.get(term.value_bytes());
}

Result<uint32_t> InvertedIndexReader::doc_freq(const Term& term) const {
  const std::optional<TermInfo> info = QUORLIN_TRY(get_term_info(term));
  return info ? info->doc_freq : 0;
}

Result<SegmentPostings> InvertedIndexReader::open_postings_for_term(const TermInfo& info,
                                                                    IndexRecordOption option) const {
  return quorlin::open_postings_for_term(info, postings_data_, positions_data_, record_option_, option);
}

Result<BlockSegmentPostings> InvertedIndexReader::open_block_postings_for_term(const TermInfo& info,
                                                                              IndexRecordOption option) const {
  return quorlin::open_block_postings_for_term(info, postings_data_, record_option_, option);
}

Result<std::optional<SegmentPostings>> InvertedIndexReader::read_postings(const Term& term,
                                                                          IndexRecordOption option) const {
  const std::optional<TermInfo> info = QUORLIN_TRY(get_term_info(term));
  if (!info) return std::optional<SegmentPostings>();
  SegmentPostings postings = QUORLIN_TRY(open_postings_for_term(*info, option));
  return std::optional<SegmentPostings>(std::move(postings));
}

}  // namespace quorlin
