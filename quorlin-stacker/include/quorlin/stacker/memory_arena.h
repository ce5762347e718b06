// MemoryArena: the append-only, paged memory of a segment being built.
//
// The term table, the recorders' postings and the fast-field column logs of a
// segment writer live in arenas instead of individually allocated objects.
// Nothing is ever freed or moved: pages are added until the arena is dropped,
// so an address stays valid for the arena's whole life and the memory use is
// exact (pages x 1 MiB), which is what the writer's budget compares. (Past
// page 0, pages come in pairs from huge-page regions: where the kernel backs
// a region with one huge page, a page taken also brings in its unused twin,
// at most 1 MiB more than counted.)
//
// An address is a u32: page number << 20 | offset in the page. One allocation
// never spans two pages. Integers inside arena records are little-endian and are
// copied byte-wise at any alignment.
//
// Thread-safety: none. An arena belongs to one segment writer on one thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "quorlin/stacker/huge_region.h"

namespace quorlin {

// Records are plain byte copies of host integers; the little-endian layout the
// arena promises is the host's own.
static_assert(std::endian::native == std::endian::little, "arena records assume a little-endian host");

using ArenaAddr = uint32_t;

// Marks a missing block and an empty hash-table slot.
inline constexpr ArenaAddr kNullAddr = 0xFFFF'FFFF;

inline constexpr uint32_t kArenaPageBits = 20;
inline constexpr size_t kArenaPageSize = size_t{1} << kArenaPageBits;  // 1,048,576
inline constexpr uint32_t kArenaOffsetMask = (uint32_t{1} << kArenaPageBits) - 1;
// 32-bit addresses with 20 offset bits leave 12 bits of page number.
inline constexpr size_t kArenaMaxPages = 4096;

class MemoryArena {
 public:
  // An arena holding page 0, zero-filled, nothing used.
  MemoryArena();

  MemoryArena(MemoryArena&&) noexcept = default;
  MemoryArena& operator=(MemoryArena&&) noexcept = default;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // Hands out `len` bytes, zero-filled, from the end of the last page, or from
  // offset 0 of a new page when they do not fit there (the rest of the old page
  // is never used again). Precondition: 1 <= len <= 1 MiB. A 4097th page stops
  // with "assertion failed: page_id < 4096".
  ArenaAddr allocate(size_t len) {
    // One compare covers both len >= 1 and used + len <= limit: for len == 0
    // the unsigned len - 1 is huge and the slow path asserts.
    if (len - 1 < page_limit_ - last_used_) {
      const ArenaAddr addr = last_page_base_ | static_cast<uint32_t>(last_used_);
      last_used_ += len;
      return addr;
    }
    return add_page(len);
  }

  // Pages x 1,048,576: a page counts whole from the moment it is taken.
  size_t mem_usage() const { return pages_.size() * kArenaPageSize; }
  size_t num_pages() const { return pages_.size(); }

  // The bytes at addr .. addr + len - 1. Precondition: they lie inside one
  // allocation made by this arena. Valid as long as the arena lives.
  uint8_t* data(ArenaAddr addr) { return pages_[addr >> kArenaPageBits] + (addr & kArenaOffsetMask); }
  const uint8_t* data(ArenaAddr addr) const { return pages_[addr >> kArenaPageBits] + (addr & kArenaOffsetMask); }
  std::span<uint8_t> slice_mut(ArenaAddr addr, size_t len) { return {data(addr), len}; }
  std::span<const uint8_t> slice(ArenaAddr addr, size_t len) const { return {data(addr), len}; }

  // Plain values, copied byte-wise at any alignment. T must be trivially
  // copyable; its size is its record size (declare fields without padding).
  template <class T>
  T read(ArenaAddr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, data(addr), sizeof(T));
    return value;
  }
  template <class T>
  void write(ArenaAddr addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(data(addr), &value, sizeof(T));
  }
  void write_bytes(ArenaAddr addr, std::span<const uint8_t> bytes) {
    if (!bytes.empty()) std::memcpy(data(addr), bytes.data(), bytes.size());
  }

 private:
  struct FreePage {
    void operator()(uint8_t* page) const { std::free(page); }
  };
  using Page = std::unique_ptr<uint8_t[], FreePage>;

  // Appends a page with `len` bytes used and returns its offset-0 address.
  ArenaAddr add_page(size_t len);

  // Page 0 is an ordinary block, so that the many arenas that stay small
  // cost little; pages 1 and 2, 3 and 4 ... share one huge-page region.
  std::vector<uint8_t*> pages_;
  Page first_page_;
  std::vector<HugeRegion> regions_;
  ArenaAddr last_page_base_ = 0;
  size_t last_used_ = 0;
  // Bytes of the last page that may be handed out: the whole page, except on
  // page 4095, whose last byte would have the null address.
  size_t page_limit_ = kArenaPageSize;
};

}  // namespace quorlin
