// TermInfoStore: the reader of a field's term info store, from term ordinal
// to `TermInfo` in constant time (one block meta and five unaligned reads).
// Byte layout: term_info_store_writer.h; docs page: docs/formats/term.md.
//
// The bytes come from an index file and are untrusted. Opening checks only
// the 16-byte header and that the metas match the term count; each lookup
// checks the meta and the packed bytes of its block before reading them, so
// damaged bytes give `DataCorrupted` and never a read outside the store.
// Immutable after open; cheap to copy (the bytes are shared); safe to use
// from any number of threads.
#pragma once

#include <cstdint>

#include "quorlin/common/error.h"
#include "quorlin/common/file_slice.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/termdict/term_info.h"

namespace quorlin {

class TermInfoStore {
 public:
  // A store of 0 terms.
  TermInfoStore() = default;

  // Opens the store occupying all of `slice`. Errors: the slice's read error
  // (Io); fewer than 16 bytes, a meta length past the data or one that is not
  // 39 bytes per block of 256 terms: DataCorrupted.
  [[nodiscard]] static Result<TermInfoStore> open(const FileSlice& slice);

  uint64_t num_terms() const { return num_terms_; }

  // The record of term `ordinal`. Errors (DataCorrupted): an ordinal not
  // below num_terms() (ordinals come from the dictionary's FST, that is from
  // file bytes), a width above 56 bits, packed data shorter than the block
  // needs, a range that overflows or ends before it starts.
  [[nodiscard]] Result<TermInfo> get(uint64_t ordinal) const;

 private:
  SharedBytes block_metas_;
  SharedBytes packed_data_;
  uint64_t num_terms_ = 0;
};

}  // namespace quorlin
