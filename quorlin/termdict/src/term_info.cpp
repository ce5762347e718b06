/*
 * Converts a TermInfo to and from its fixed 28-byte little-endian record. Each range is kept as a
 * 64-bit start plus a 32-bit length. Writing asserts that the lengths fit; reading rebuilds the
 * ends without checking, so callers must detect overflow.
 */
#include "quorlin/termdict/term_info.h"

#include <limits>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {

void TermInfo::serialize_into(std::span<uint8_t, kNumBytes> out) const {
  constexpr uint64_t kMaxLen = std::numeric_limits<uint32_t>::max();
  QUORLIN_ASSERT(postings_range.start <= postings_range.end && postings_range.len() <= kMaxLen);
  QUORLIN_ASSERT(positions_range.start <= positions_range.end && positions_range.len() <= kMaxLen);
  uint8_t* p = out.data();
  store_u32_le(p, doc_freq);
  store_u64_le(p + 4, postings_range.start);
  // The assertions above make this narrowing lossless.
  store_u32_le(p + 12, static_cast<uint32_t>(postings_range.len()));
  store_u64_le(p + 16, positions_range.start);
  store_u32_le(p + 24, static_cast<uint32_t>(positions_range.len()));
}

TermInfo TermInfo::deserialize(std::span<const uint8_t, kNumBytes> bytes) {
  const uint8_t* p = bytes.data();
  TermInfo info;
  info.doc_freq = load_u32_le(p);
  info.postings_range.start = load_u64_le(p + 4);
  // The sum can wrap on damaged bytes, so the end ends up below the start.
  info.postings_range.end = info.postings_range.start + load_u32_le(p + 12);
  info.positions_range.start = load_u64_le(p + 16);
  info.positions_range.end = info.positions_range.start + load_u32_le(p + 24);
  return info;
}

}  // namespace quorlin
