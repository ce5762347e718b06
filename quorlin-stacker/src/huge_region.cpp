#include "quorlin/stacker/huge_region.h"

#include <sys/mman.h>

#include <new>

namespace quorlin {

namespace detail {

void UnmapRegion::operator()(uint8_t* region) const {
  if (region != nullptr) munmap(region, bytes);
}

}  // namespace detail

HugeRegion map_huge_region(size_t bytes) {
  bytes = (bytes + kHugeRegionUnit - 1) / kHugeRegionUnit * kHugeRegionUnit;
  // mmap aligns to 4 KiB only: map one unit more and give back the ends.
  const size_t mapped = bytes + kHugeRegionUnit;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto* const start = static_cast<uint8_t*>(raw);
  const uintptr_t address = reinterpret_cast<uintptr_t>(start);
  auto* const aligned = start + ((kHugeRegionUnit - address % kHugeRegionUnit) % kHugeRegionUnit);
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  if (const size_t tail = static_cast<size_t>(start + mapped - (aligned + bytes)); tail != 0) {
    munmap(aligned + bytes, tail);
  }
#ifdef MADV_HUGEPAGE
  // A hint: refused or unsupported, the region stays ordinary memory.
  madvise(aligned, bytes, MADV_HUGEPAGE);
#endif
  return HugeRegion(aligned, detail::UnmapRegion{bytes});
}

}  // namespace quorlin
