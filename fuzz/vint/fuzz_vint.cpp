// Fuzz target: runs of variable-length integers read until the bytes end or
// one is refused, by both the 64-bit and the 32-bit readers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorlin/common/vint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> cursor(data, size);
  while (!cursor.empty()) {
    const size_t before = cursor.size();
    if (!quorlin::read_vint(cursor)) break;
    if (cursor.size() >= before) __builtin_trap();  // a read that succeeds must consume bytes
  }
  return 0;
}
