// InvertedIndexReader: the read view of one field of one segment: the
// field's term dictionary, its postings data (the ".idx" sub-file after the
// u64 token count) and positions data (the ".pos" sub-file), its record
// option and its total token count.
//
// Built by SegmentReader::inverted_index on first use and cached there;
// queries open postings cursors from it. Immutable but for a memo of recent
// term lookups behind a mutex; shared between threads through
// std::shared_ptr<const InvertedIndexReader>. Cursors it opens share the
// segment's bytes and may outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/postings/block_segment_postings.h"
#include "quorlin/postings/segment_postings.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/schema/term.h"
#include "quorlin/termdict/term_dictionary.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

class InvertedIndexReader {
 public:
  InvertedIndexReader(TermDictionary terms, FileSlice postings_data, FileSlice positions_data,
                      IndexRecordOption record_option, uint64_t total_num_tokens);

  // No term, empty data, 0 tokens: a field without postings in the segment.
  static InvertedIndexReader empty(IndexRecordOption option);

  const TermDictionary& terms() const { return terms_; }

  // The TermInfo of `term`'s value bytes (the bytes after its field id and
  // type code); none when absent. The field of `term` is not checked.
  // Recent answers are remembered: a search asks each segment for a term
  // twice, once for its statistics and once for its postings.
  // Errors: the dictionary's (DataCorrupted); they are not remembered.
  [[nodiscard]] Result<std::optional<TermInfo>> get_term_info(const Term& term) const;
  // The term's document frequency (deleted documents included); 0 when
  // absent. Errors: as get_term_info.
  [[nodiscard]] Result<uint32_t> doc_freq(const Term& term) const;

  // The cursor of a term of this field, reading the lower of the field's
  // record option and `option`. Errors: those of open_postings_for_term
  // (segment_postings.h).
  [[nodiscard]] Result<SegmentPostings> open_postings_for_term(const TermInfo& info, IndexRecordOption option) const;
  [[nodiscard]] Result<BlockSegmentPostings> open_block_postings_for_term(const TermInfo& info,
                                                                         IndexRecordOption option) const;
  // get_term_info then open_postings_for_term; none when the term is absent.
  [[nodiscard]] Result<std::optional<SegmentPostings>> read_postings(const Term& term,
                                                                     IndexRecordOption option) const;

  IndexRecordOption record_option() const { return record_option_; }
  // Tokens of the field over every document of the segment.
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  const FileSlice& postings_data() const { return postings_data_; }
  const FileSlice& positions_data() const { return positions_data_; }

 private:
  TermDictionary terms_;
  FileSlice postings_data_;
  FileSlice positions_data_;
  IndexRecordOption record_option_;
  uint64_t total_num_tokens_;
  // Shared by moved-from copies, which read the same dictionary.
  struct TermInfoMemo;
  std::shared_ptr<TermInfoMemo> memo_;
};

}  // namespace quorlin
