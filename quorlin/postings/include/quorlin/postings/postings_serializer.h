// PostingsSerializer: writes the postings records of one field's terms into
// the field's ".idx" sub-file, after the field's u64 token count. Read by
// block_segment_postings.h; FieldSerializer drives it.
//
// Postings record of a term with n documents (B = n / 128 full blocks, t =
// n - 128B tail documents):
//
//   | skip length    | n >= 128 | VInt (u64): bytes of the skip entries           |
//   | skip entries   | n >= 128 | one per full block (skip_serializer.h)          |
//   | full blocks    | B > 0    | per block: doc ids as strict deltas from the    |
//   |                |          | previous block's last doc (none for the first), |
//   |                |          | then, with frequencies, frequencies minus 1     |
//   |                |          | (plain); packed blocks of block_codec.h         |
//   | tail doc ids   | t > 0    | t VInts: doc - previous doc (no minus one)      |
//   | tail freqs     | t > 0    | with frequencies: t VInts, as they are          |
//
// A term's record is kept in memory and written whole at close_term, once
// its skip data is known; buffers are reused across terms.
// One per field being serialized, on the thread that writes the segment.
// Borrows the sub-file's writer, which must outlive it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorlin/bitpacker/block_codec.h"
#include "quorlin/common/error.h"
#include "quorlin/directory/terminating_write.h"
#include "quorlin/fieldnorm/bm25_weight.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/postings/skip_serializer.h"
#include "quorlin/schema/index_record_option.h"

namespace quorlin {

class PostingsSerializer {
 public:
  // `mode`: the field's record option. With a fieldnorm reader (and
  // `average_fieldnorm` = the field's tokens per document) each full block
  // records its best (fieldnorm id, term frequency) pair by BM25.
  PostingsSerializer(TerminatingWrite& output, IndexRecordOption mode, std::optional<FieldNormReader> fieldnorm_reader,
                     float average_fieldnorm);
  PostingsSerializer(PostingsSerializer&&) noexcept = default;

  // Starts a term of `term_doc_freq` documents. Precondition: with
  // frequencies and a fieldnorm reader of N > 0 documents, N >= doc freq
  // (panics "N >= n").
  void new_term(uint32_t term_doc_freq, bool record_term_freq);
  // Appends a document; docs strictly increasing within the term.
  void write_doc(DocId doc, uint32_t term_freq);
  // Writes the term's record. Errors: the writer's.
  [[nodiscard]] IoResult<void> close_term();

  // Bytes written after the token count: the offsets of `TermInfo` ranges.
  uint64_t written_bytes() const { return written_bytes_; }
  bool term_has_freq() const { return term_has_freq_; }

 private:
  void write_block();
  // The best (fieldnorm id, term frequency) pair of the full block.
  std::pair<uint8_t, uint32_t> block_max_pair() const;

  TerminatingWrite* output_;
  uint64_t written_bytes_ = 0;
  IndexRecordOption mode_;
  std::optional<FieldNormReader> fieldnorm_reader_;
  float average_fieldnorm_;
  std::optional<Bm25Weight> norm_weight_;  // with a fieldnorm reader of N > 0 documents
  bool term_has_freq_ = false;
  BlockCodec codec_;
  alignas(16) std::array<uint32_t, kCompressionBlockSize> docs_{};
  alignas(16) std::array<uint32_t, kCompressionBlockSize> freqs_{};
  alignas(16) std::array<uint32_t, kCompressionBlockSize> scratch_{};
  size_t block_len_ = 0;
  DocId last_doc_id_encoded_ = 0;
  std::vector<uint8_t> postings_buffer_;
  SkipSerializer skip_;
  std::vector<uint8_t> header_;
};

}  // namespace quorlin
