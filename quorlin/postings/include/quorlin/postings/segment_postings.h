// SegmentPostings: the document-at-a-time cursor over one term's postings,
// with term frequencies and positions; the DocSet every term query walks.
//
// advance and doc are small and inline (an index into the decoded block);
// crossing into the next block goes out of line. A seek consults skip
// entries only and decodes the one block it lands on, then finds the doc
// with a branch-free halving search over the 128 TERMINATED-padded slots.
//
// One cursor per thread; the bytes it reads are shared and immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/positions/position_reader.h"
#include "quorlin/postings/block_segment_postings.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

class SegmentPostings final : public DocSet {
 public:
  // No document: doc() is TERMINATED, size_hint() 0.
  static SegmentPostings empty() { return SegmentPostings(BlockSegmentPostings::empty(), std::nullopt); }

  // The cursor over `block_postings`, standing on its first document, with
  // an optional position reader of the same term.
  SegmentPostings(BlockSegmentPostings block_postings, std::optional<PositionReader> position_reader)
      : block_postings_(std::move(block_postings)), position_reader_(std::move(position_reader)) {}

  // Copies share the term's bytes and move independently (the merger walks one
  // term twice this way).
  SegmentPostings(const SegmentPostings&) = default;
  SegmentPostings& operator=(const SegmentPostings&) = default;
  SegmentPostings(SegmentPostings&&) noexcept = default;
  SegmentPostings& operator=(SegmentPostings&&) noexcept = default;

  DocId advance() final {
    if (cur_ == kCompressionBlockSize - 1) [[unlikely]] {
      next_block();
    } else {
      ++cur_;
    }
    return doc();
  }
  DocId seek(DocId target) final;
  DocId doc() const final { return block_postings_.doc(cur_); }
  uint32_t size_hint() const final { return block_postings_.doc_freq(); }
  bool is_corrupted() const final { return block_postings_.is_corrupted(); }

  // The current document's term frequency (1 where frequencies were not read).
  uint32_t term_freq() const { return block_postings_.freq(cur_); }
  // The current document's positions, absolute and increasing, in `output`
  // (resized to the term frequency); empty without a position reader, or
  // when damaged frequencies ask for more positions than the record holds.
  void positions(std::vector<uint32_t>& output);
  // The same with `offset` added to each position.
  void positions_with_offset(uint32_t offset, std::vector<uint32_t>& output);

  // Index of the current document in the decoded block (0-127).
  size_t cur() const { return cur_; }
  uint32_t doc_freq() const { return block_postings_.doc_freq(); }
  bool has_positions() const { return position_reader_.has_value(); }
  BlockSegmentPostings& block_postings() { return block_postings_; }
  const BlockSegmentPostings& block_postings() const { return block_postings_; }

 private:
  void next_block();

  BlockSegmentPostings block_postings_;
  std::optional<PositionReader> position_reader_;
  size_t cur_ = 0;
  // Frequencies before summed_cur_ of the block whose last doc is summed_block_.
  DocId summed_block_ = 0;
  size_t summed_cur_ = 0;
  uint64_t summed_freqs_ = 0;
};

// The block cursor of a term: see BlockSegmentPostings::open.
[[nodiscard]] Result<BlockSegmentPostings> open_block_postings_for_term(const TermInfo& term_info,
                                                                        const FileSlice& postings_data,
                                                                        IndexRecordOption field_option,
                                                                        IndexRecordOption requested);

// The document cursor of a term, reading the lower of `field_option` and
// `requested`; positions (from the field's ".pos" sub-file,
// `positions_data`) only when that is WithFreqsAndPositions. Errors: those
// of open_block_postings_for_term; DataCorrupted for a positions range
// outside the data or a damaged position record; the slice's read error.
[[nodiscard]] Result<SegmentPostings> open_postings_for_term(const TermInfo& term_info,
                                                             const FileSlice& postings_data,
                                                             const FileSlice& positions_data,
                                                             IndexRecordOption field_option,
                                                             IndexRecordOption requested);

}  // namespace quorlin
