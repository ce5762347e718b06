// BlockList: a byte list that grows inside a MemoryArena in blocks of doubling
// size.
//
// The postings recorders of the term table and the operation logs of the
// fast-field columns append their bytes to one list each. The list itself is a
// 12-byte value kept inside its owner's arena record; its blocks live in an
// arena the owner passes to every call. Block n holds 2^min(n, 15) bytes
// (8, 16, 32 ... 32768, then 32768 for every later block), followed by 4 bytes
// holding the u32 address of the next block; the last block has no link yet.
// Short lists waste little, long ones need few links.
//
// Thread-safety: none; a list and its arena belong to one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

struct BlockList {
  // Address of the first block; kNullAddr while the list is empty.
  ArenaAddr head = kNullAddr;
  // Address of the next byte to write.
  ArenaAddr tail = kNullAddr;
  // Bytes still free in the current block.
  uint16_t remaining = 0;
  // Number of the current block; a new list is at 2 so its first write opens block 3.
  uint16_t block_num = 2;

  // Data bytes of block n.
  static constexpr uint32_t block_size(uint32_t block_num) { return uint32_t{1} << (block_num < 15 ? block_num : 15); }

  bool is_empty() const { return head == kNullAddr; }

  // Writes all of `bytes` at the end of the list, opening blocks in `arena` as
  // needed. `arena` must be the arena of every earlier call on this list.
  void append(MemoryArena& arena, std::span<const uint8_t> bytes) {
    if (bytes.size() <= remaining) [[likely]] {
      arena.write_bytes(tail, bytes);
      tail += static_cast<uint32_t>(bytes.size());
      remaining = static_cast<uint16_t>(remaining - bytes.size());
      return;
    }
    append_slow(arena, bytes);
  }
  void append(MemoryArena& arena, std::string_view bytes) {
    append(arena, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  void append_byte(MemoryArena& arena, uint8_t byte) {
    // By value: a list copied into a local (a recorder being updated) then
    // stays in registers, where a call on `this` would pin it to the stack
    // and make its write-back wait on narrow stores.
    if (remaining == 0) [[unlikely]]
      *this = with_open_block(*this, arena);
    *arena.data(tail) = byte;
    ++tail;
    --remaining;
  }

  // Appends the list's bytes, in writing order, to `out` (which the caller
  // clears when it wants only this list). `arena` is the list's arena.
  void read_expull(const MemoryArena& arena, std::vector<uint8_t>& out) const;

 private:
  void append_slow(MemoryArena& arena, std::span<const uint8_t> bytes);
  void open_block(MemoryArena& arena);
  static BlockList with_open_block(BlockList list, MemoryArena& arena);
};

static_assert(sizeof(BlockList) == 12, "a BlockList is stored packed inside arena records");
static_assert(std::is_trivially_copyable_v<BlockList>);

}  // namespace quorlin
