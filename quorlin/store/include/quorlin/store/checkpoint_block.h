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

 private:
  std::array<Checkpoint, kCheckpointBlockCapacity> checkpoints_{};
  size_t len_ = 0;
};

// One VInt of at most `max_bits` significant bits from the front of
// `cursor` (32: at most 5 bytes; 64: at most 10). Truncated or over-wide
// values give DataCorrupted with `what` in the comment.
[[nodiscard]] Result<uint64_t> read_bounded_vint(std::span<const uint8_t>& cursor, unsigned max_bits, const char* what);

}  // namespace quorlin::detail
