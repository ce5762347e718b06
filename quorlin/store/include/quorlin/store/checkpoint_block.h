// CheckpointBlock: a run of 1 to 8 consecutive checkpoints, the unit in
// which every layer of the store's skip index is written and decoded.
//
// Serialized form, every number a VInt:
//
//   field        width           meaning
//   count        VInt (u32)      number of checkpoints n, 1 to 8
//   first doc    VInt (u32)      doc start of the first checkpoint
//   first byte   VInt (u64)      byte start of the first checkpoint
//   n pairs      VInt, VInt      per checkpoint: doc count, byte length (u32 each)
//
// Checkpoint i starts where checkpoint i - 1 ends, in docs and in bytes.
// Internal to the store: the skip index builder and reader share it.
// Plain value type; one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/store/checkpoint.h"

namespace quorlin::detail {

inline constexpr size_t kCheckpointBlockCapacity = 8;

class CheckpointBlock {
 public:
  bool empty() const { return len_ == 0; }
  size_t len() const { return len_; }
  bool full() const { return len_ == kCheckpointBlockCapacity; }
  const Checkpoint& operator[](size_t i) const { return checkpoints_[i]; }
  const Checkpoint& front() const { return checkpoints_[0]; }
  const Checkpoint& back() const { return checkpoints_[len_ - 1]; }

  // Precondition: not full, and `checkpoint` follows the last one (a Panic
  // otherwise).
  void push(const Checkpoint& checkpoint);
  void clear() { len_ = 0; }

  // Appends the serialized form. Precondition: not empty.
  void serialize(std::vector<uint8_t>& out) const;

  // Replaces the content with the block serialized at the front of `cursor`
  // and advances `cursor` past it. Untrusted bytes: a truncated or over-wide
  // VInt, a count of 0 or above 8, or sums that overflow their width give
  // DataCorrupted; `cursor` and the content are then unspecified.
  [[nodiscard]] Result<void> deserialize(std::span<const uint8_t>& cursor);

  // Decodes the block at the front of `cursor` only up to its first
  // checkpoint whose doc end is above `doc`, and returns that checkpoint;
  // none, with `cursor` past the block, when no checkpoint of the block
  // qualifies. Errors as for deserialize.
  [[nodiscard]] static Result<std::optional<Checkpoint>> find(std::span<const uint8_t>& cursor, uint32_t doc);

 private:
  // Decodes checkpoints into `visit` until it returns true; result: the
  // number decoded.
  template <class Visit>
  static Result<size_t> decode(std::span<const uint8_t>& cursor, Visit visit);

  std::array<Checkpoint, kCheckpointBlockCapacity> checkpoints_{};
  size_t len_ = 0;
};

// One VInt of at most kMaxBits significant bits (32: at most 5 bytes; 64:
// at most 10) from the front of `cursor`, advancing it. False, with
// `cursor` unchanged, when the bytes end first or the value is wider.
// Inline: a lookup decodes some forty of them.
template <unsigned kMaxBits>
inline bool decode_bounded_vint(std::span<const uint8_t>& cursor, uint64_t& value) {
  constexpr size_t kMaxLen = (kMaxBits + 6) / 7;
  // The last group of a maximal-length VInt may only carry the bits left over.
  constexpr unsigned kLastBits = kMaxBits - 7 * (kMaxLen - 1);
  const size_t n = cursor.size() < kMaxLen ? cursor.size() : kMaxLen;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = cursor[i];
    v |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) != 0) {
      if (i + 1 == kMaxLen && ((byte & 0x7F) >> kLastBits) != 0) return false;
      cursor = cursor.subspan(i + 1);
      value = v;
      return true;
    }
  }
  return false;
}

// The error of a VInt of the skip index that is truncated or too wide.
[[nodiscard]] std::unexpected<EngineError> bad_vint(const char* what, unsigned max_bits);

// decode_bounded_vint with DataCorrupted naming `what` on failure.
template <unsigned kMaxBits>
[[nodiscard]] Result<uint64_t> read_bounded_vint(std::span<const uint8_t>& cursor, const char* what) {
  uint64_t value = 0;
  if (!decode_bounded_vint<kMaxBits>(cursor, value)) return bad_vint(what, kMaxBits);
  return value;
}

}  // namespace quorlin::detail
