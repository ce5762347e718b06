/*
 * Encodes and decodes a checkpoint block of up to eight consecutive checkpoints, stored as a
 * count, the first doc and first byte offset, then each checkpoint's doc count and byte length.
 * Because push only accepts a checkpoint that follows the previous one, starts need not be stored,
 * and decode rebuilds them by accumulating. One decode loop serves both full deserialization and
 * find, which stops at the first checkpoint ending after a doc.
 */
#include "quorlin/store/checkpoint_block.h"

#include <fmt/format.h>

#include <limits>

#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"
#include "store_corruption.h"

namespace quorlin::detail {

void CheckpointBlock::push(const Checkpoint& checkpoint) {
  QUORLIN_ASSERT_MSG(!full(), "checkpoint block is full");
  if (!empty()) {
    QUORLIN_ASSERT_MSG(checkpoint.follows(back()), "checkpoints of the store skip index must follow one another");
  }
  checkpoints_[len_++] = checkpoint;
}

void CheckpointBlock::serialize(std::vector<uint8_t>& out) const {
  QUORLIN_ASSERT_MSG(!empty(), "an empty checkpoint block is never written");
  // For [0,3) bytes [0,100) and [3,5) bytes [100,160), this writes 2, 0, 0, 3, 100, 2, 60.
  write_vint(len_, out);
  write_vint(front().doc_start, out);
  write_vint(front().byte_start, out);
  for (size_t i = 0; i < len_; ++i) {
    const Checkpoint& c = checkpoints_[i];
    write_vint(c.doc_end - c.doc_start, out);
    write_vint(c.byte_end - c.byte_start, out);
  }
}

std::unexpected<EngineError> bad_vint(const char* what, unsigned max_bits) {
  return store_corrupted(fmt::format("{} truncated or wider than {} bits in the store skip index", what, max_bits));
}

template <class Visit>
Result<size_t> CheckpointBlock::decode(std::span<const uint8_t>& cursor, Visit visit) {
  const uint64_t count = QUORLIN_TRY(read_bounded_vint<32>(cursor, "checkpoint count"));
  if (count == 0 || count > kCheckpointBlockCapacity) {
    return store_corrupted(
        fmt::format("checkpoint block of the store skip index holds {} checkpoints, not 1 to 8", count));
  }
  uint64_t doc = 0;
  uint64_t byte = 0;
  if (!decode_bounded_vint<32>(cursor, doc)) return bad_vint("first doc", 32);
  if (!decode_bounded_vint<64>(cursor, byte)) return bad_vint("first byte offset", 64);
  for (size_t i = 0; i < count; ++i) {
    uint64_t num_docs = 0;
    uint64_t num_bytes = 0;
    // Byte lengths are capped at 32 bits, while the first byte offset may use 64.
    if (!decode_bounded_vint<32>(cursor, num_docs) || !decode_bounded_vint<32>(cursor, num_bytes)) {
      return bad_vint("doc count or byte length", 32);
    }
    // Rejects a doc end past uint32 and a byte end that would wrap, so the casts below keep the
    // values.
    if (doc + num_docs > std::numeric_limits<uint32_t>::max() ||
        byte > std::numeric_limits<uint64_t>::max() - num_bytes) {
      return store_corrupted("checkpoint ranges of the store skip index overflow");
    }
    const Checkpoint checkpoint{static_cast<uint32_t>(doc), static_cast<uint32_t>(doc + num_docs), byte,
                                byte + num_bytes};
    // A visitor returning true stops decoding here; the result is the number of checkpoints
    // visited, and the rest of the block stays unread in cursor.
    if (visit(checkpoint)) return i + 1;
    doc = checkpoint.doc_end;
    byte = checkpoint.byte_end;
  }
  return count;
}

Result<void> CheckpointBlock::deserialize(std::span<const uint8_t>& cursor) {
  size_t len = 0;
  len_ = QUORLIN_TRY(decode(cursor, [&](const Checkpoint& checkpoint) {
    checkpoints_[len++] = checkpoint;
    return false;
  }));
  return {};
}

Result<std::optional<Checkpoint>> CheckpointBlock::find(std::span<const uint8_t>& cursor, uint32_t doc) {
  std::optional<Checkpoint> found;
  QUORLIN_TRY(decode(cursor, [&](const Checkpoint& checkpoint) {
    if (checkpoint.doc_end > doc) found = checkpoint;
    return found.has_value();
  }));
  return found;
}

}  // namespace quorlin::detail
