// BlockSegmentPostings: the postings of one term, decoded one block of 128
// documents (and their term frequencies) at a time. Blocks are packed (see
// postings_serializer.h for the layout) except the last, the tail, of fewer
// than 128 documents stored as VInts.
//
// Decoding is lazy: advance and seek move the skip reader and decode the block
// they land on; seek_block only moves the skip reader (score pruning reads
// block maxima from the skip entries without decoding).
//
// The term's bytes are untrusted. Open checks the term range and the skip
// data length; each block's widths, byte range and last doc are checked once
// before it is decoded. A damaged block ends the cursor (TERMINATED) and sets
// is_corrupted(); a damaged first block makes open fail.
//
// One cursor per thread; the bytes it reads are shared and immutable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quorlin/bitpacker/block_codec.h"
#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/postings/skip_reader.h"
#include "quorlin/schema/index_record_option.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

enum class FreqReadingOption : uint8_t {
  NoFreq,    // the postings hold no frequencies
  SkipFreq,  // they do, but the caller asked for none: frequency blocks are stepped over
  ReadFreq,
};

class BlockSegmentPostings {
 public:
  using Block = std::array<uint32_t, kCompressionBlockSize>;

  // No document: the current block is an empty tail.
  static BlockSegmentPostings empty();

  // The postings of the term `term_info` in a field's postings data (the
  // ".idx" sub-file after its u64 token count), written with the field's
  // `field_option`, read with `requested`. Loads the first block.
  // Errors: the slice's read error (Io); DataCorrupted for a postings range
  // outside the data, skip data that does not fit, or a damaged first
  // block; IoError InvalidData "Reach end of buffer while reading VInt" for
  // a skip length cut short.
  [[nodiscard]] static Result<BlockSegmentPostings> open(const TermInfo& term_info, const FileSlice& postings_data,
                                                        IndexRecordOption field_option,
                                                        IndexRecordOption requested);

  // Copies share the term's bytes and move independently.
  BlockSegmentPostings(const BlockSegmentPostings&) = default;
  BlockSegmentPostings& operator=(const BlockSegmentPostings&) = default;
  BlockSegmentPostings(BlockSegmentPostings&&) noexcept = default;
  BlockSegmentPostings& operator=(BlockSegmentPostings&&) noexcept = default;

  // The decoded documents of the current block (TERMINATED-padded beyond).
  std::span<const DocId> docs() const { return std::span(docs_).first(docs_len_); }
  // The decoded frequencies (1 where none were read).
  std::span<const uint32_t> freqs() const { return std::span(freqs_).first(freqs_len_); }
  // All 128 slots.
  const Block& doc_block() const { return docs_; }
  const Block& freq_block() const { return freqs_; }
  DocId doc(size_t index) const { return docs_[index]; }
  uint32_t freq(size_t index) const { return freqs_[index]; }
  size_t block_len() const { return docs_len_; }

  // Next block, decoded.
  void advance();
  // Moves the skip reader to the first block whose last doc is at or after
  // `target`, without decoding; when it moved, the block is no longer loaded
  // and the block-max cache is cleared.
  void seek_block(DocId target);
  // seek_block, then load_block.
  void seek(DocId target) {
    seek_block(target);
    load_block();
  }
  // Decodes the current block unless already done.
  void load_block() {
    if (!block_loaded_) load_block_slow();
  }
  bool block_is_loaded() const { return block_loaded_; }

  uint32_t doc_freq() const { return doc_freq_; }
  FreqReadingOption freq_reading_option() const { return freq_reading_option_; }
  const SkipReader& skip_reader() const { return skip_reader_; }
  // The current block's score bound, kept by the term scorer.
  std::optional<float>& block_max_score_cache() { return block_max_score_cache_; }
  // A block failed its checks; the cursor ended there.
  bool is_corrupted() const { return corrupted_; }

  // Holds the term's doc ids below `max_doc` (the segment's): checks the
  // skip entries (widths, byte ranges, last docs increasing and below
  // `max_doc`) and the tail block, and makes every later block with a doc
  // at or past `max_doc` count as damaged. Packed blocks other than the
  // loaded one are checked when decoded. Costs a walk over the skip entries
  // and one tail decode, no packed block. False when damage was found.
  [[nodiscard]] bool check_docs_below(DocId max_doc);

 private:
  BlockSegmentPostings() = default;

  void load_block_slow();
  // Returns false when the block's bytes do not fit or decode badly.
  bool load_packed_block();
  bool load_tail_block();
  // Whether the decoded block runs upward from the previous block's last doc
  // (strictly with strict deltas).
  bool docs_in_order(bool strict) const;
  void mark_corrupted();

  alignas(16) Block docs_;
  alignas(16) Block freqs_;
  size_t docs_len_ = 0;
  size_t freqs_len_ = 0;
  BlockCodec codec_;
  FreqReadingOption freq_reading_option_ = FreqReadingOption::NoFreq;
  std::optional<float> block_max_score_cache_;
  uint32_t doc_freq_ = 0;
  SharedBytes term_bytes_;              // keeps the skip and postings bytes alive
  std::span<const uint8_t> postings_;  // the term's postings after its skip data
  SkipReader skip_reader_;
  // Every doc id read must be below this (the segment's max_doc once known).
  DocId doc_limit_ = TERMINATED;
  bool block_loaded_ = false;
  bool corrupted_ = false;
};

}  // namespace quorlin
