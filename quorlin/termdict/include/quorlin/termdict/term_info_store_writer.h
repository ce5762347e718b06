// TermInfoStoreWriter: builds the term info store of one field, the table
// from term ordinal to `TermInfo` that follows the FST in the field's term
// dictionary. The postings serializer hands it one `TermInfo` per term, in
// term order, through the term dictionary builder.
//
// Byte layout (little-endian; read by term_info_store.h; docs page:
// docs/formats/term.md):
//   0        u64  meta length L (39 per block)
//   8        u64  term count
//   16       L    block metas, 39 bytes each:
//                   u64 data offset (into the packed data)
//                   28  reference TermInfo (the block's first term, term_info.h)
//                   u8  doc_freq width, u8 postings width, u8 positions width
//   16 + L   ...  packed data: per block of n terms (256, fewer in the last),
//                 a bit stream least significant bit first:
//                   for terms 1..n-1: postings start - ref start, positions
//                   start - ref start, doc_freq (at the three widths);
//                   then the last term's postings end and positions end, each
//                   minus the reference's start; zero bits to a byte boundary.
// Widths are the significant bits of the largest value (0 for 0); values of
// 2^56 or more take 64 bits, which readers cannot read back.
//
// One writer per field, used by the thread that serializes the segment. It
// buffers at most one block of records.
#pragma once

#include <cstdint>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/fst/fst_sink.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

class TermInfoStoreWriter {
 public:
  static constexpr size_t kBlockLen = 256;
  static constexpr size_t kBlockMetaLen = 39;
  static constexpr size_t kHeaderLen = 16;

  TermInfoStoreWriter();

  // Appends the record of the next term ordinal; a full block is packed at
  // once. Precondition (panics otherwise): within a block, no record starts
  // before the block's first record, no range ends before it starts, and the
  // first record's ranges are at most 4294967295 bytes long.
  void write_term_info(const TermInfo& term_info);

  // Packs the buffered records, if any, then writes the whole store to
  // `sink`. Result: the number of bytes written. Errors: the sink's.
  [[nodiscard]] IoResult<uint64_t> serialize(FstSink& sink);

  uint64_t num_terms() const { return num_terms_; }

 private:
  void flush_block();

  std::vector<uint8_t> block_meta_bytes_;
  std::vector<uint8_t> packed_data_;
  std::vector<TermInfo> buffer_;
  uint64_t num_terms_ = 0;
};

}  // namespace quorlin
