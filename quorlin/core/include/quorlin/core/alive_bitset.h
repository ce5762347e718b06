// AliveBitSet: which documents of a segment are alive (not deleted), one bit
// per document, read in place from the segment's ".del" file body.
//
// ".del" body (footer stripped), little-endian:
//
//   | offset | size                     | content                                  |
//   | 0      | 4                        | u32 max value: the segment's max_doc     |
//   | 4      | 8 x ceil(max value / 64) | u64 words; bit b of word w set when      |
//   |        |                          | document 64w + b is alive; bits from     |
//   |        |                          | max value on are 0                       |
//
// Docs page: docs/formats/bitset.md. Written by the delete application through
// serialize_alive_bitset; read by SegmentReader::open.
//
// Immutable; copies share the bytes and may be used from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/bitset.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/postings/doc_set.h"

namespace quorlin {

class AliveBitSet {
 public:
  // Opens a ".del" body. The bytes are untrusted. Errors: DataCorruption
  // when they are shorter than the 4-byte header, the words are not whole
  // u64s, their number is not ceil(max value / 64) or a bit at or above
  // the max value is set. Shares `bytes`.
  [[nodiscard]] static Result<AliveBitSet> open(SharedBytes bytes);
  // The serialized form of an in-memory set (delete application, merges).
  static AliveBitSet for_alive(const BitSet& alive);

  // False for documents at or past max_value().
  bool is_alive(DocId doc) const { return bits_.contains(doc); }
  bool is_deleted(DocId doc) const { return !is_alive(doc); }
  // The number of set bits.
  uint32_t num_alive_docs() const { return static_cast<uint32_t>(bits_.len()); }
  // The number of bits: the segment's max_doc.
  uint32_t max_value() const { return bits_.max_value(); }
  // The words as little-endian bytes: bit d % 8 of byte d / 8 is document
  // d (the form DocSet::count takes). Valid while this set or a copy lives.
  std::span<const uint8_t> bytes() const { return bits_.word_bytes().as_slice(); }
  // Alive documents in increasing order; valid while this set lives.
  ReadOnlyBitSet::SetBits iter_alive() const { return bits_.iter_set_bits(); }

  const ReadOnlyBitSet& bitset() const { return bits_; }
  BitSet to_bitset() const { return bits_.to_bitset(); }

 private:
  explicit AliveBitSet(ReadOnlyBitSet bits) : bits_(std::move(bits)) {}

  ReadOnlyBitSet bits_;
};

// Both present: a document is alive when it is alive in both. Precondition:
// equal max values (panics "assertion failed: left.max_value() ==
// right.max_value()"). One present: that one. None: none.
std::optional<AliveBitSet> intersect_alive_bitsets(std::optional<AliveBitSet> a, std::optional<AliveBitSet> b);

// The ".del" body of `alive` (without footer): u32 max value, then the words.
std::vector<uint8_t> serialize_alive_bitset(const BitSet& alive);

}  // namespace quorlin
