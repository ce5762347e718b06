#include "quorlin/postings/block_segment_postings.h"

#include <algorithm>

#include "quorlin/common/vint.h"

namespace quorlin {

namespace {

// Decodes one VInt of at most 5 bytes; false when it runs off `end` or does
// not terminate within 5 bytes.
inline bool read_checked_vint(const uint8_t*& p, const uint8_t* end, uint32_t& value) {
  const uint8_t* stop = std::min(end, p + kMaxVIntU32Len);
  uint32_t result = 0;
  unsigned shift = 0;
  while (p < stop) {
    const uint8_t byte = *p++;
    result |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte & 0x80) {
      value = result;
      return true;
    }
    shift += 7;
  }
  return false;
}

DataCorruption corruption(const char* comment) { return DataCorruption::comment_only(comment); }

}  // namespace

BlockSegmentPostings BlockSegmentPostings::empty() {
  BlockSegmentPostings postings;
  postings.docs_.fill(TERMINATED);
  postings.freqs_.fill(1);
  postings.skip_reader_ = SkipReader({}, 0, IndexRecordOption::Basic);
  postings.block_loaded_ = true;
  return postings;
}

Result<BlockSegmentPostings> BlockSegmentPostings::open(const TermInfo& term_info, const FileSlice& postings_data,
                                                        IndexRecordOption field_option,
                                                        IndexRecordOption requested) {
  const TermInfo::Range range = term_info.postings_range;
  if (range.start > range.end || range.end > postings_data.len()) {
    return std::unexpected(corruption("postings range past the end of the postings data"));
  }
  BlockSegmentPostings postings;
  postings.term_bytes_ = QUORLIN_TRY(postings_data.read_bytes(range.start, range.end));
  std::span<const uint8_t> cursor = postings.term_bytes_.as_slice();
  const uint32_t doc_freq = term_info.doc_freq;
  const uint64_t num_blocks = doc_freq / kCompressionBlockSize;
  IndexRecordOption entry_option = field_option;
  std::span<const uint8_t> skip_data;
  if (num_blocks > 0) {
    const uint64_t skip_len = QUORLIN_TRY(read_vint(cursor));
    if (skip_len > cursor.size()) return std::unexpected(corruption("skip data past the end of the postings"));
    skip_data = cursor.first(skip_len);
    cursor = cursor.subspan(skip_len);
    // Entries with frequencies take at least 8 bytes: shorter skip data means
    // the term was written without them (a JSON leaf that is not text).
    if (skip_len < skip_entry_len(IndexRecordOption::WithFreqs) * num_blocks) entry_option = IndexRecordOption::Basic;
    if (skip_len < skip_entry_len(entry_option) * num_blocks) {
      return std::unexpected(corruption("skip data shorter than its entries"));
    }
  }
  postings.postings_ = cursor;
  postings.freq_reading_option_ = entry_option == IndexRecordOption::Basic ? FreqReadingOption::NoFreq
                                  : requested == IndexRecordOption::Basic  ? FreqReadingOption::SkipFreq
                                                                           : FreqReadingOption::ReadFreq;
  postings.doc_freq_ = doc_freq;
  postings.skip_reader_ = SkipReader(skip_data, doc_freq, entry_option);
  postings.docs_.fill(TERMINATED);
  postings.freqs_.fill(1);
  postings.load_block();
  if (postings.corrupted_) return std::unexpected(corruption("damaged postings block"));
  return postings;
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  block_max_score_cache_.reset();
  block_loaded_ = false;
  load_block_slow();
}

void BlockSegmentPostings::seek_block(DocId target) {
  if (skip_reader_.seek(target)) {
    block_max_score_cache_.reset();
    block_loaded_ = false;
  }
}

bool BlockSegmentPostings::check_docs_below(DocId max_doc) {
  doc_limit_ = std::min(doc_limit_, max_doc);
  if (corrupted_) return false;
  if (block_loaded_ && docs_len_ > 0 && docs_[docs_len_ - 1] >= doc_limit_) {
    mark_corrupted();
    return false;
  }
  // The skip entries hold each packed block's last doc, widths and so its
  // byte range: checking them all costs a few bytes per 128 docs.
  SkipReader skip = skip_reader_;
  DocId previous_last = skip.last_doc_in_previous_block();
  bool first = skip.byte_offset() == 0;
  for (; skip.block_info().is_packed; skip.advance()) {
    const BlockInfo& info = skip.block_info();
    const DocId last = skip.last_doc_in_block();
    const bool in_order = first ? true : last > previous_last;
    const uint64_t offset = skip.byte_offset();
    const size_t len = info.doc_num_bits > 32 || info.tf_num_bits > 32
                           ? 0
                           : BlockCodec::compressed_block_size(info.doc_num_bits) +
                                 BlockCodec::compressed_block_size(info.tf_num_bits);
    if (info.doc_num_bits > 32 || info.tf_num_bits > 32 || !in_order || last >= doc_limit_ ||
        offset > postings_.size() || postings_.size() - offset < len) {
      mark_corrupted();
      return false;
    }
    previous_last = last;
    first = false;
  }
  // The tail is at most 127 VInts: decode it once, in a copy.
  if (skip.block_info().tail_num_docs > 0 && !(block_loaded_ && !skip_reader_.block_info().is_packed)) {
    BlockSegmentPostings tail = *this;
    tail.skip_reader_ = skip;
    tail.block_loaded_ = false;
    tail.load_block_slow();
    if (tail.corrupted_) {
      mark_corrupted();
      return false;
    }
  }
  return true;
}

void BlockSegmentPostings::load_block_slow() {
  const bool ok = skip_reader_.block_info().is_packed ? load_packed_block() : load_tail_block();
  if (!ok) mark_corrupted();
  block_loaded_ = true;
}

void BlockSegmentPostings::mark_corrupted() {
  corrupted_ = true;
  skip_reader_.terminate();
  docs_.fill(TERMINATED);
  docs_len_ = 0;
  freqs_len_ = 0;
}

bool BlockSegmentPostings::load_packed_block() {
  const BlockInfo& info = skip_reader_.block_info();
  const uint64_t offset = skip_reader_.byte_offset();
  if (info.doc_num_bits > 32 || info.tf_num_bits > 32) return false;
  const size_t doc_len = BlockCodec::compressed_block_size(info.doc_num_bits);
  const size_t tf_len = BlockCodec::compressed_block_size(info.tf_num_bits);
  if (offset > postings_.size() || postings_.size() - offset < doc_len + tf_len) return false;
  const std::span<const uint8_t> block = postings_.subspan(offset);

  const DocId previous = skip_reader_.last_doc_in_previous_block();
  const std::optional<uint32_t> initial = previous == 0 ? std::nullopt : std::optional<uint32_t>(previous);
  if (info.strict_delta) {
    codec_.decompress_strictly_sorted(initial, block, docs_, info.doc_num_bits);
  } else {
    codec_.decompress_sorted(initial.value_or(std::numeric_limits<uint32_t>::max()), block, docs_,
                             info.doc_num_bits);
  }
  docs_len_ = kCompressionBlockSize;
  // The skip entry names the block's last doc: a cheap check that the block
  // decoded to what was written.
  if (docs_[kCompressionBlockSize - 1] != skip_reader_.last_doc_in_block() ||
      skip_reader_.last_doc_in_block() >= doc_limit_) {
    return false;
  }
  // Deltas wide enough to wrap past 2^32 can still land on the right last
  // doc with docs running backwards in between, and a seek over such a block
  // would stop below its target (a conjunction takes that for a match).
  // Up to 24 bits, 128 deltas from below 2^31 cannot wrap, so only the rare
  // wide blocks pay for the ordering check.
  if (((uint64_t{previous} + (uint64_t{kCompressionBlockSize} << info.doc_num_bits)) >> 32) != 0 &&
      !docs_in_order(info.strict_delta)) {
    return false;
  }
  if (freq_reading_option_ == FreqReadingOption::ReadFreq) {
    codec_.decompress(block.subspan(doc_len), freqs_, info.tf_num_bits);
    if (info.strict_delta) {
      for (uint32_t& freq : freqs_) freq += 1;
    }
    freqs_len_ = kCompressionBlockSize;
  }
  return true;
}

bool BlockSegmentPostings::docs_in_order(bool strict) const {
  const DocId before = skip_reader_.last_doc_in_previous_block();
  // The first doc of a term may be 0, so it only has to be at or after the
  // previous block's last doc when there is one.
  bool ok = strict ? (before == 0 || docs_[0] > before) : docs_[0] >= before;
  for (size_t i = 1; i < kCompressionBlockSize; ++i) {
    ok &= strict ? docs_[i] > docs_[i - 1] : docs_[i] >= docs_[i - 1];
  }
  return ok;
}

bool BlockSegmentPostings::load_tail_block() {
  const uint32_t num_docs = skip_reader_.block_info().tail_num_docs;
  docs_.fill(TERMINATED);
  docs_len_ = 0;
  if (num_docs == 0) return true;
  const uint64_t offset = skip_reader_.byte_offset();
  if (offset > postings_.size()) return false;
  const uint8_t* p = postings_.data() + offset;
  const uint8_t* end = postings_.data() + postings_.size();
  uint64_t running = skip_reader_.last_doc_in_previous_block();
  for (uint32_t i = 0; i < num_docs; ++i) {
    uint32_t delta = 0;
    if (!read_checked_vint(p, end, delta)) return false;
    running += delta;
    if (running >= doc_limit_) return false;
    docs_[i] = static_cast<DocId>(running);
  }
  docs_len_ = num_docs;
  if (freq_reading_option_ == FreqReadingOption::ReadFreq && p < end) {
    freqs_.fill(TERMINATED);
    for (uint32_t i = 0; i < num_docs; ++i) {
      if (!read_checked_vint(p, end, freqs_[i])) return false;
    }
    freqs_len_ = num_docs;
  }
  return true;
}

}  // namespace quorlin
