/*
 * Presents a BitSet as a doc set that walks its set bits in increasing order. The current word
 * sits in cursor_word_ with the bits already returned cleared, and its index sits in
 * cursor_bucket_. A doc id is that index times 64 plus the bit's position, and
 * advance_to_next_word scans the later words for the next nonzero one.
 */
#include "quorlin/query/bitset_doc_set.h"

#include <algorithm>
#include <limits>

namespace quorlin {

BitSetDocSet::BitSetDocSet(BitSet docs) : docs_(std::move(docs)) {
  // An empty set, with max_value 0, has no word 0 to read.
  if (docs_.max_value() != 0) cursor_word_ = docs_.word(0);
  advance();
}

DocId BitSetDocSet::advance_to_next_word() {
  const size_t num_words = docs_.num_words();
  for (size_t i = size_t{cursor_bucket_} + 1; i < num_words; ++i) {
    const uint64_t word = docs_.word(i);
    if (word != 0) {
      cursor_bucket_ = static_cast<uint32_t>(i);
      doc_ = cursor_bucket_ * 64 + static_cast<uint32_t>(std::countr_zero(word));
      cursor_word_ = word & (word - 1);
      return doc_;
    }
  }
  doc_ = TERMINATED;
  return doc_;
}

// Parks the cursor past every word, so no bit left in the current word can
// bring a smaller document back after the end.
void BitSetDocSet::terminate() {
  cursor_word_ = 0;
  cursor_bucket_ = static_cast<uint32_t>(docs_.num_words());
  doc_ = TERMINATED;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= docs_.max_value()) {
    terminate();
    return doc_;
  }
  const uint32_t bucket = target / 64;
  if (bucket > cursor_bucket_) {
    cursor_bucket_ = bucket;
    // Bits below the target are masked off, so target 130 reads word 2 from bit 2 on.
    cursor_word_ = docs_.word(bucket) & (~uint64_t{0} << (target % 64));
    return advance();
  }
  while (doc_ < target) advance();
  return doc_;
}

uint32_t BitSetDocSet::size_hint() const {
  return static_cast<uint32_t>(std::min<uint64_t>(docs_.len(), std::numeric_limits<uint32_t>::max()));
}

uint32_t BitSetDocSet::count_including_deleted() {
  if (doc_ == TERMINATED) return 0;
  // One for the current doc plus the bits still pending, summed in 64 bits before the cast.
  uint64_t n = 1 + static_cast<uint64_t>(std::popcount(cursor_word_));
  for (size_t i = size_t{cursor_bucket_} + 1; i < docs_.num_words(); ++i) n += std::popcount(docs_.word(i));
  terminate();
  return static_cast<uint32_t>(n);
}

}  // namespace quorlin
