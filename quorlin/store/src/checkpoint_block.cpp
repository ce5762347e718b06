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
  write_vint(len_, out);
  write_vint(front().doc_start, out);
  write_vint(front().byte_start, out);
  for (size_t i = 0; i < len_; ++i) {
    const Checkpoint& c = checkpoints_[i];
    write_vint(c.doc_end - c.doc_start, out);
    write_vint(c.byte_end - c.byte_start, out);
  }
}

Result<uint64_t> read_bounded_vint(std::span<const uint8_t>& cursor, unsigned max_bits, const char* what) {
  const size_t before = cursor.size();
  auto value = read_vint(cursor);
  if (!value) {
    return store_corrupted(fmt::format("truncated {} in the store skip index", what));
  }
  const size_t used = before - cursor.size();
  const size_t max_len = (max_bits + 6) / 7;
  // The last group of a maximal-length VInt may only carry the bits left over.
  const unsigned last_bits = max_bits - 7 * static_cast<unsigned>(max_len - 1);
  const uint8_t last_group = cursor.data()[-1] & 0x7F;
  if (used > max_len || (used == max_len && (last_group >> last_bits) != 0)) {
    return store_corrupted(fmt::format("{} wider than {} bits in the store skip index", what, max_bits));
  }
  return *value;
}

Result<void> CheckpointBlock::deserialize(std::span<const uint8_t>& cursor) {
  const uint64_t count = QUORLIN_TRY(read_bounded_vint(cursor, 32, "checkpoint count"));
  if (count == 0 || count > kCheckpointBlockCapacity) {
    return store_corrupted(
        fmt::format("checkpoint block of the store skip index holds {} checkpoints, not 1 to 8", count));
  }
  uint64_t doc = QUORLIN_TRY(read_bounded_vint(cursor, 32, "first doc"));
  uint64_t byte = QUORLIN_TRY(read_bounded_vint(cursor, 64, "first byte offset"));
  for (size_t i = 0; i < count; ++i) {
    const uint64_t num_docs = QUORLIN_TRY(read_bounded_vint(cursor, 32, "doc count"));
    const uint64_t num_bytes = QUORLIN_TRY(read_bounded_vint(cursor, 32, "byte length"));
    Checkpoint& c = checkpoints_[i];
    c.doc_start = static_cast<uint32_t>(doc);
    c.byte_start = byte;
    doc += num_docs;
    if (doc > std::numeric_limits<uint32_t>::max() || byte > std::numeric_limits<uint64_t>::max() - num_bytes) {
      return store_corrupted("checkpoint ranges of the store skip index overflow");
    }
    byte += num_bytes;
    c.doc_end = static_cast<uint32_t>(doc);
    c.byte_end = byte;
  }
  len_ = count;
  return {};
}

}  // namespace quorlin::detail
