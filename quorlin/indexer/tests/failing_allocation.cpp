/*
 * Replaces every global operator new and delete with malloc, aligned_alloc and free, and lets a
 * test make the next allocation on its own thread fail. A per-thread flag, set by
 * fail_next_allocation_on_this_thread, is checked and cleared by allocate; throwing forms turn the
 * resulting null into std::bad_alloc while nothrow forms return it. Every delete form frees with
 * free, matching both allocation paths.
 */
#include "failing_allocation.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quorlin::test {
namespace {
// Per-thread, so setting it on one thread leaves allocations on other threads untouched; it is
// reset by the failure it causes.
thread_local bool fail_next = false;

void* allocate(size_t size, size_t alignment) {
  if (fail_next) {
    fail_next = false;
    return nullptr;
  }
  // A zero-byte request is raised to one byte so that malloc(0) cannot return null, which the
  // callers would take as a failure.
  if (size == 0) size = 1;
  // The plain forms pass alignment 0, which lands here along with any alignment malloc already
  // meets.
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up: 40
  // bytes at alignment 64 become 64.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocate_or_throw(size_t size, size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// Affects only the next allocation on the calling thread; the ones after it succeed.
void fail_next_allocation_on_this_thread() { fail_next = true; }

}  // namespace quorlin::test

// Every form, so that no pointer of one allocator reaches another's release
// (a sanitizer's own operator new tags what it hands out).
using quorlin::test::allocate;
using quorlin::test::allocate_or_throw;

// Alignment 0 selects the plain malloc path in allocate.
void* operator new(size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](size_t size) { return allocate_or_throw(size, 0); }
void* operator new(size_t size, std::align_val_t align) { return allocate_or_throw(size, static_cast<size_t>(align)); }
void* operator new[](size_t size, std::align_val_t align) { return allocate_or_throw(size, static_cast<size_t>(align)); }
// The nothrow forms skip allocate_or_throw, so a forced failure comes back as null.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(align));
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(align));
}
// Every delete form ends in free, which takes pointers from both malloc and aligned_alloc, so size
// and alignment arguments are ignored.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
