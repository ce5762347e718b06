#include "quorlin/stacker/memory_arena.h"

#include <algorithm>
#include <new>

#include "quorlin/common/panic.h"

namespace quorlin {

namespace {

// calloc rather than new + fill: a fresh 1 MiB block comes straight from the
// kernel already zeroed, so an unused page costs no writes.
uint8_t* zeroed_page() {
  void* page = std::calloc(kArenaPageSize, 1);
  if (page == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(page);
}

}  // namespace

MemoryArena::MemoryArena() : first_page_(zeroed_page()) {
  pages_.reserve(16);
  pages_.push_back(first_page_.get());
}

ArenaAddr MemoryArena::add_page(size_t len) {
  QUORLIN_ASSERT(len >= 1 && len <= kArenaPageSize);
  const size_t page_id = pages_.size();
  QUORLIN_ASSERT(page_id < 4096);
  if (page_id % 2 == 1) {
    regions_.push_back(map_huge_region(2 * kArenaPageSize));
    pages_.push_back(regions_.back().get());
  } else {
    pages_.push_back(regions_.back().get() + kArenaPageSize);
  }
  last_page_base_ = static_cast<ArenaAddr>(page_id << kArenaPageBits);
  page_limit_ = page_id == kArenaMaxPages - 1 ? kArenaPageSize - 1 : kArenaPageSize;
  // A whole-page request on page 4095 still starts at offset 0; the page is then full.
  last_used_ = std::min(len, page_limit_);
  return last_page_base_;
}

}  // namespace quorlin
