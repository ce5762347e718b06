// BitSetDocSet: the documents of an owned BitSet as a DocSet, a 64-bit word
// at a time; ConstScorer gives each of them one constant score. Queries that
// gather their matches in a bit set first (the fuzzy term query) hand them
// on through these.
//
// The current word, with the bits already visited cleared, is the cursor:
// the next document is one count of trailing zeros away, and an empty word
// costs one comparison. One thread per doc set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorlin/common/bitset.h"
#include "quorlin/postings/doc_set.h"
#include "quorlin/query/scorer.h"

namespace quorlin {

class BitSetDocSet final : public DocSet {
 public:
  // Takes the set over and stands on its smallest element (TERMINATED when
  // it has none).
  explicit BitSetDocSet(BitSet docs);
  BitSetDocSet(BitSetDocSet&&) noexcept = default;
  BitSetDocSet& operator=(BitSetDocSet&&) noexcept = default;

  DocId advance() final {
    if (cursor_word_ != 0) {
      doc_ = cursor_bucket_ * 64 + static_cast<uint32_t>(std::countr_zero(cursor_word_));
      cursor_word_ &= cursor_word_ - 1;
      return doc_;
    }
    return advance_to_next_word();
  }
  // Targets at or past max_value end the doc set.
  DocId seek(DocId target) final;
  DocId doc() const final { return doc_; }
  // Every element of the set, whatever the cursor position.
  uint32_t size_hint() const final;
  // Popcounts the remaining words; the doc set ends on TERMINATED.
  uint32_t count_including_deleted() final;

  const BitSet& bitset() const { return docs_; }

 private:
  DocId advance_to_next_word();
  void terminate();

  BitSet docs_;
  uint32_t cursor_bucket_ = 0;
  uint64_t cursor_word_ = 0;
  DocId doc_ = TERMINATED;
};

// A bit-set doc set whose every document scores the same constant.
class ConstScorer final : public Scorer {
 public:
  ConstScorer(BitSetDocSet docset, Score score) : docset_(std::move(docset)), score_(score) {}

  DocId advance() final { return docset_.advance(); }
  DocId seek(DocId target) final { return docset_.seek(target); }
  size_t fill_buffer(std::span<DocId, kDocSetBufferLen> buffer) final { return docset_.fill_buffer(buffer); }
  DocId doc() const final { return docset_.doc(); }
  uint32_t size_hint() const final { return docset_.size_hint(); }
  uint32_t count(std::span<const uint8_t> alive_bytes) final { return docset_.count(alive_bytes); }
  uint32_t count_including_deleted() final { return docset_.count_including_deleted(); }
  Score score() final { return score_; }

 private:
  BitSetDocSet docset_;
  Score score_;
};

}  // namespace quorlin
