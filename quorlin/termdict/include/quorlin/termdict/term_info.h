// TermInfo: what the term dictionary knows of one term beyond its bytes: its
// document frequency and the byte ranges of its postings (".idx") and
// positions (".pos") data. The postings serializer fills it while it writes a
// term; the postings readers use its ranges to find the term's data.
//
// Serialized form, 28 bytes, little-endian (the reference record of a block
// of the term info store, term_info_store.h):
//   0   u32  doc_freq
//   4   u64  postings start
//   12  u32  postings length (end - start)
//   16  u64  positions start
//   24  u32  positions length (end - start)
//
// Plain value type; thread-safe to share.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

struct TermInfo {
  // A half-open byte range start..end.
  struct Range {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t len() const { return end - start; }
    friend bool operator==(const Range&, const Range&) = default;
  };

  static constexpr size_t kNumBytes = 28;

  // Documents of the segment holding the term, deleted ones included.
  uint32_t doc_freq = 0;
  // Offsets into the field's postings data, which begins after the field's
  // u64 token count.
  Range postings_range;
  // Offsets into the field's ".pos" entry; 0..0 for fields without positions.
  Range positions_range;

  // Writes the 28-byte form at the start of `out`. Precondition: both ranges
  // are at most 4294967295 bytes long and do not end before they start
  // (panics otherwise).
  void serialize_into(std::span<uint8_t, kNumBytes> out) const;
  // Reads the 28-byte form. The ends are start + length, wrapping on overflow
  // (only damaged bytes overflow; the store reader refuses those).
  static TermInfo deserialize(std::span<const uint8_t, kNumBytes> bytes);

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

}  // namespace quorlin
