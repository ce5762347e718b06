/*
 * Keeps a set of integers below a fixed max value as packed 64-bit words, in a mutable form
 * (BitSet) and a read-only form over shared bytes (ReadOnlyBitSet). The serialized layout is a
 * 4-byte little-endian max value followed by the words as little-endian 64-bit integers. serialize
 * writes that layout, and open checks it, counts the elements and then drops the header, so the
 * read-only form holds only the words. Both forms keep an element count beside the words, rebuilt
 * by popcount whenever words are loaded or intersected. from_bitset and to_bitset convert between
 * the two forms.
 */
#include "quorlin/common/bitset.h"

#include <algorithm>

#include <fmt/format.h>

#include "quorlin/common/panic.h"

namespace quorlin {
namespace {

// The bits of the last word at or above max_value.
uint64_t mask_above(uint32_t max_value) {
  // With max_value 70, used is 6 and the mask covers bits 6 to 63 of the last word. When max_value
  // is a multiple of 64, the mask is 0, so no bit of the last word is treated as out of range.
  const uint32_t used = max_value % 64;
  return used == 0 ? 0 : ~uint64_t{0} << used;
}

}  // namespace

BitSet BitSet::with_max_value(uint32_t max_value) {
  BitSet set;
  set.words_.assign(bitset_num_words(max_value), 0);
  set.max_value_ = max_value;
  return set;
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  BitSet set;
  set.words_.assign(bitset_num_words(max_value), ~uint64_t{0});
  // Clears the bits at or above max_value so that the words agree with len_ = max_value. With no
  // words at all, there is nothing to clear.
  if (!set.words_.empty()) set.words_.back() &= ~mask_above(max_value);
  set.max_value_ = max_value;
  set.len_ = max_value;
  return set;
}

void BitSet::out_of_range(uint32_t value) const {
  panic(fmt::format("bit set element {} out of range 0..{}", value, max_value_));
}

void BitSet::intersect_update(const BitSet& other) {
  intersect_words(other.num_words(), [&](size_t i) { return other.word(i); });
}

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  intersect_words(other.num_words(), [&](size_t i) { return other.word(i); });
}

template <class WordAt>
void BitSet::intersect_words(size_t other_num_words, WordAt word_at) {
  // Words beyond the shorter set count as zero. Only the common words are ANDed, the rest of this
  // set is zeroed below, and the count is rebuilt from the ANDed words alone.
  const size_t common = std::min(words_.size(), other_num_words);
  uint64_t len = 0;
  for (size_t i = 0; i < common; ++i) {
    words_[i] &= word_at(i);
    len += static_cast<uint64_t>(std::popcount(words_[i]));
  }
  std::fill(words_.begin() + static_cast<ptrdiff_t>(common), words_.end(), 0);
  len_ = len;
}

void BitSet::serialize(std::vector<uint8_t>& out) const {
  // Reserves 4 header bytes plus 8 per word, appending after whatever out already holds.
  out.reserve(out.size() + 4 + 8 * words_.size());
  append_u32_le(out, max_value_);
  for (uint64_t word : words_) append_u64_le(out, word);
}

Result<ReadOnlyBitSet> ReadOnlyBitSet::open(SharedBytes bytes) {
  std::span<const uint8_t> cursor = bytes.as_slice();
  const std::optional<uint32_t> max_value = read_u32_le(cursor);
  if (!max_value) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("bit set of {} bytes is shorter than its 4-byte header", bytes.len())));
  }
  // After the header, the remaining bytes must be whole 64-bit words.
  if (cursor.size() % 8 != 0) {
    return std::unexpected(DataCorruption::comment_only(
        fmt::format("bit set words take {} bytes, not a multiple of 8", cursor.size())));
  }
  const size_t num_words = cursor.size() / 8;
  // The body must have exactly the number of words the header's max value calls for, so a header
  // and body that disagree are rejected.
  if (num_words != bitset_num_words(*max_value)) {
    return std::unexpected(DataCorruption::comment_only(fmt::format(
        "bit set of max value {} needs {} words, found {}", *max_value, bitset_num_words(*max_value), num_words)));
  }
  uint64_t len = 0;
  for (size_t i = 0; i < num_words; ++i) {
    len += static_cast<uint64_t>(std::popcount(load_u64_le(cursor.data() + 8 * i)));
  }
  // The count above would include stray bits at or above max_value, so such bits are rejected to
  // keep the count and the members consistent.
  if (num_words != 0 && (load_u64_le(cursor.data() + 8 * (num_words - 1)) & mask_above(*max_value)) != 0) {
    return std::unexpected(
        DataCorruption::comment_only(fmt::format("bit set has elements at or above its max value {}", *max_value)));
  }
  // The header is dropped only after every check passes. The stored bytes then hold words alone,
  // the same layout that from_bitset builds.
  bytes.advance(4);
  return ReadOnlyBitSet(std::move(bytes), *max_value, len);
}

ReadOnlyBitSet ReadOnlyBitSet::from_bitset(const BitSet& bitset) {
  std::vector<uint8_t> words;
  words.reserve(8 * bitset.num_words());
  // Unlike serialize, no max-value header is written here.
  for (uint64_t word : bitset.words()) append_u64_le(words, word);
  return ReadOnlyBitSet(SharedBytes::from_vec(std::move(words)), bitset.max_value(), bitset.len());
}

BitSet ReadOnlyBitSet::to_bitset() const {
  // A full set intersected with this one: the words and the count in one pass.
  BitSet set = BitSet::with_max_value_and_full(max_value_);
  set.intersect_update(*this);
  return set;
}

}  // namespace quorlin
