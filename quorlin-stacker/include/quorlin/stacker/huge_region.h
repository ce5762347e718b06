// HugeRegion: zeroed memory at a 2 MiB boundary that the kernel may back with
// transparent huge pages.
//
// The term table and the arena pages of a segment being built are read at
// random across tens of MiB; with 4 KiB pages nearly every such read also
// misses the TLB, and filling fresh memory takes one fault per 4 KiB. Regions
// of whole 2 MiB units, marked for huge pages, take one TLB entry and one
// fault per 2 MiB where the kernel grants them, and behave as ordinary
// memory where it does not.
//
// Thread-safety: a region is plain memory owned by one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorlin {

inline constexpr size_t kHugeRegionUnit = size_t{2} << 20;

namespace detail {
struct UnmapRegion {
  size_t bytes = 0;
  void operator()(uint8_t* region) const;
};
}  // namespace detail

using HugeRegion = std::unique_ptr<uint8_t[], detail::UnmapRegion>;

// A region of `bytes` zero bytes (rounded up to a multiple of 2 MiB), aligned
// to 2 MiB. Nothing is touched: memory is taken from the system on first
// write. Throws std::bad_alloc when the system refuses the mapping.
HugeRegion map_huge_region(size_t bytes);

}  // namespace quorlin
