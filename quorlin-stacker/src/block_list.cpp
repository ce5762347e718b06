#include "quorlin/stacker/block_list.h"

#include <algorithm>

namespace quorlin {

void BlockList::open_block(MemoryArena& arena) {
  // The number saturates instead of wrapping to block 0 (after about 2 GiB in
  // one list); every block past 15 has the same size, so nothing depends on
  // the exact count.
  if (block_num != UINT16_MAX) ++block_num;
  const uint32_t size = block_size(block_num);
  const ArenaAddr block = arena.allocate(size + 4);
  if (head == kNullAddr) {
    head = block;
  } else {
    // tail sits on the link bytes behind the full previous block.
    arena.write<uint32_t>(tail, block);
  }
  tail = block;
  remaining = static_cast<uint16_t>(size);
}

BlockList BlockList::with_open_block(BlockList list, MemoryArena& arena) {
  list.open_block(arena);
  return list;
}

void BlockList::append_slow(MemoryArena& arena, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    if (remaining == 0) open_block(arena);
    const size_t n = std::min<size_t>(remaining, bytes.size());
    arena.write_bytes(tail, bytes.first(n));
    tail += static_cast<uint32_t>(n);
    remaining = static_cast<uint16_t>(remaining - n);
    bytes = bytes.subspan(n);
  }
}

void BlockList::read_expull(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head == kNullAddr) return;
  ArenaAddr block = head;
  for (uint32_t n = 3;; n = std::min<uint32_t>(n + 1, 15)) {
    const uint32_t size = block_size(n);
    // Blocks are disjoint allocations and the tail lies in the current block's
    // data or on its link bytes, so the block holding the tail is the last one.
    if (tail >= block && tail - block <= size) {
      const uint8_t* data = arena.data(block);
      out.insert(out.end(), data, data + (tail - block));
      return;
    }
    const uint8_t* data = arena.data(block);
    out.insert(out.end(), data, data + size);
    block = arena.read<uint32_t>(block + size);
  }
}

}  // namespace quorlin
