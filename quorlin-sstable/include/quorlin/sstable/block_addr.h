// BlockAddr: where one block of a sorted-string table lies and which key
// ordinal it starts with. Plain value type.
#pragma once

#include <cstdint>
#include <ostream>

namespace quorlin {

struct BlockAddr {
  // Byte range of the block, counted from the table's first byte.
  uint64_t start = 0;
  uint64_t end = 0;
  // Ordinal of the block's first key.
  uint64_t first_ordinal = 0;
  friend bool operator==(const BlockAddr&, const BlockAddr&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const BlockAddr& a) {
  return os << "BlockAddr{" << a.start << ".." << a.end << ", ord " << a.first_ordinal << "}";
}

}  // namespace quorlin
