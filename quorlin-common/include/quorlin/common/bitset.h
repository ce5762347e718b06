// BitSet: a set of u32 elements below a fixed max_value, as u64 words, with
// its element count kept up to date. Used for the alive documents of a
// segment (set = alive), the documents a query gathers, and marked term
// ordinals during merges. ReadOnlyBitSet is the same set read in place from
// its serialized bytes (the ".del" body) without copying.
//
// Serialized form (little-endian):
//
//   offset  size                         field
//   0       4                            max_value: u32, one more than the largest element allowed
//   4       8 * ceil(max_value / 64)     words: u64 each; element e is bit (e % 64) of word e / 64,
//                                        bit 0 the least significant; bits >= max_value are 0
//
// Thread-safety: BitSet is a plain value (not synchronised); ReadOnlyBitSet
// is immutable and shared freely between threads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "quorlin/common/binary.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"

namespace quorlin {

namespace detail {

struct NativeWords {
  const uint64_t* words;
  uint64_t operator()(size_t i) const { return words[i]; }
};

// Words stored as little-endian bytes at any alignment.
struct LittleEndianWords {
  const uint8_t* bytes;
  uint64_t operator()(size_t i) const { return load_u64_le(bytes + 8 * i); }
};

// The set bits of a word sequence in increasing order, each word's bits from
// the lowest; an element >= max_value ends the walk.
template <class Words>
class SetBitIterator {
 public:
  using value_type = uint32_t;
  using difference_type = std::ptrdiff_t;

  SetBitIterator() = default;
  SetBitIterator(Words words, size_t num_words, uint32_t max_value)
      : words_(words), num_words_(num_words), max_value_(max_value) {
    current_ = num_words == 0 ? 0 : words_(0);
    next();
  }

  uint32_t operator*() const { return value_; }
  SetBitIterator& operator++() {
    next();
    return *this;
  }
  void operator++(int) { next(); }
  bool operator==(std::default_sentinel_t) const { return done_; }

 private:
  void next() {
    while (current_ == 0) {
      if (++word_index_ >= num_words_) {
        done_ = true;
        return;
      }
      current_ = words_(word_index_);
    }
    const uint64_t element = word_index_ * 64 + static_cast<uint64_t>(std::countr_zero(current_));
    current_ &= current_ - 1;
    if (element >= max_value_) {
      done_ = true;
      return;
    }
    value_ = static_cast<uint32_t>(element);
  }

  Words words_{};
  size_t num_words_ = 0;
  uint32_t max_value_ = 0;
  size_t word_index_ = 0;
  uint64_t current_ = 0;
  uint32_t value_ = 0;
  bool done_ = false;
};

template <class Words>
class SetBits {
 public:
  SetBits(Words words, size_t num_words, uint32_t max_value)
      : words_(words), num_words_(num_words), max_value_(max_value) {}
  SetBitIterator<Words> begin() const { return {words_, num_words_, max_value_}; }
  std::default_sentinel_t end() const { return {}; }

 private:
  Words words_;
  size_t num_words_;
  uint32_t max_value_;
};

}  // namespace detail

class ReadOnlyBitSet;

// Number of u64 words of a set of `max_value` bits.
constexpr size_t bitset_num_words(uint32_t max_value) { return (static_cast<size_t>(max_value) + 63) / 64; }

class BitSet {
 public:
  // Iteration borrows the set: valid while it is alive and unchanged.
  using SetBits = detail::SetBits<detail::NativeWords>;

  // max_value 0: no words, no elements.
  BitSet() = default;
  // ceil(max_value / 64) words, all clear.
  static BitSet with_max_value(uint32_t max_value);
  // Every element below max_value present.
  static BitSet with_max_value_and_full(uint32_t max_value);

  // Adds `value`; len grows only when it was absent. Panics when value >=
  // max_value ("bit set element V out of range 0..M").
  void insert(uint32_t value) {
    if (value >= max_value_) out_of_range(value);
    uint64_t& word = words_[value / 64];
    const uint64_t bit = uint64_t{1} << (value % 64);
    len_ += (word & bit) == 0;
    word |= bit;
  }
  // Removes `value`; len shrinks only when it was present. Values >=
  // max_value are never present, so removing one does nothing.
  void remove(uint32_t value) {
    if (value >= max_value_) return;
    uint64_t& word = words_[value / 64];
    const uint64_t bit = uint64_t{1} << (value % 64);
    len_ -= (word & bit) != 0;
    word &= ~bit;
  }
  // False for values >= max_value.
  bool contains(uint32_t value) const {
    return value < max_value_ && (words_[value / 64] >> (value % 64) & 1) != 0;
  }

  // Keeps the elements also in `other`, word by word, then recounts len.
  // Words that `other` lacks count as clear.
  void intersect_update(const BitSet& other);
  void intersect_update(const ReadOnlyBitSet& other);

  // Number of elements.
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  uint32_t max_value() const { return max_value_; }
  size_t num_words() const { return words_.size(); }
  uint64_t word(size_t index) const { return words_[index]; }
  std::span<const uint64_t> words() const { return words_; }

  // Elements in increasing order.
  SetBits iter_set_bits() const { return {{words_.data()}, words_.size(), max_value_}; }

  // Appends the serialized form to `out`.
  void serialize(std::vector<uint8_t>& out) const;

  friend bool operator==(const BitSet&, const BitSet&) = default;

 private:
  [[noreturn]] void out_of_range(uint32_t value) const;
  template <class WordAt>
  void intersect_words(size_t other_num_words, WordAt word_at);

  std::vector<uint64_t> words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

// A serialized BitSet read in place. Holds a reference to the bytes it was
// opened on.
class ReadOnlyBitSet {
 public:
  using SetBits = detail::SetBits<detail::LittleEndianWords>;

  // max_value 0, no elements.
  ReadOnlyBitSet() = default;

  // `bytes` holds the serialized form and nothing else; they are untrusted.
  // Counts the elements (one popcount per word). Errors: DataCorruption when
  // the bytes are shorter than the header, the words are not whole u64s,
  // their number is not ceil(max_value / 64), or a bit at or above max_value
  // is set.
  [[nodiscard]] static Result<ReadOnlyBitSet> open(SharedBytes bytes);
  // The serialized form of `bitset`, which must keep its bits below max_value.
  static ReadOnlyBitSet from_bitset(const BitSet& bitset);

  // False for values >= max_value.
  bool contains(uint32_t value) const {
    // Bit value % 8 of byte value / 8 is the same bit as in the u64 words.
    return value < max_value_ && (words_.data()[value / 8] >> (value % 8) & 1) != 0;
  }
  uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  uint32_t max_value() const { return max_value_; }
  size_t num_words() const { return words_.len() / 8; }
  uint64_t word(size_t index) const { return load_u64_le(words_.data() + 8 * index); }
  // The words as little-endian bytes (the serialized form without its header).
  const SharedBytes& word_bytes() const { return words_; }

  // Elements in increasing order; valid while this set is alive.
  SetBits iter_set_bits() const { return {{words_.data()}, num_words(), max_value_}; }

  BitSet to_bitset() const;

 private:
  ReadOnlyBitSet(SharedBytes words, uint32_t max_value, uint64_t len)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}

  SharedBytes words_;
  uint64_t len_ = 0;
  uint32_t max_value_ = 0;
};

}  // namespace quorlin
