#include "quorlin/core/alive_bitset.h"

#include "quorlin/common/panic.h"

namespace quorlin {

Result<AliveBitSet> AliveBitSet::open(SharedBytes bytes) {
  // ReadOnlyBitSet::open checks the header, the word count against the max
  // value and the bits past it, so nothing is read outside the bytes.
  ReadOnlyBitSet bits = QUORLIN_TRY(ReadOnlyBitSet::open(std::move(bytes)));
  return AliveBitSet(std::move(bits));
}

AliveBitSet AliveBitSet::for_alive(const BitSet& alive) { return AliveBitSet(ReadOnlyBitSet::from_bitset(alive)); }

std::optional<AliveBitSet> intersect_alive_bitsets(std::optional<AliveBitSet> a, std::optional<AliveBitSet> b) {
  if (!a) return b;
  if (!b) return a;
  QUORLIN_ASSERT_MSG(a->max_value() == b->max_value(),
                     "assertion failed: left.max_value() == right.max_value()");
  BitSet both = a->to_bitset();
  both.intersect_update(b->bitset());
  return AliveBitSet::for_alive(both);
}

std::vector<uint8_t> serialize_alive_bitset(const BitSet& alive) {
  std::vector<uint8_t> out;
  out.reserve(4 + 8 * alive.num_words());
  alive.serialize(out);
  return out;
}

}  // namespace quorlin
