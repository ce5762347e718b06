#include "quorlin/common/vint.h"

#include "quorlin/common/panic.h"

namespace quorlin::detail {

size_t serialize_vint_multi(uint64_t value, uint8_t* buffer) {
  size_t n = 0;
  while (value >= 0x80) {
    buffer[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buffer[n++] = static_cast<uint8_t>(value | 0x80);
  return n;
}

IoResult<uint64_t> read_vint_multi(std::span<const uint8_t>& data) {
  uint64_t value = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t byte = data[i];
    // A shift of 64 or more is undefined in C++; such groups cannot fit in a u64.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) != 0) {
      data = data.subspan(i + 1);
      return value;
    }
    shift += 7;
  }
  return std::unexpected(IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"));
}

uint32_t read_vint_u32_multi(std::span<const uint8_t>& data) {
  const size_t limit = data.size() < kMaxVIntU32Len ? data.size() : kMaxVIntU32Len;
  uint32_t value = 0;
  for (size_t i = 0; i < limit; ++i) {
    const uint8_t byte = data[i];
    // At i = 4 the shift is 28: the u32 keeps the low 4 bits of the group.
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) != 0) {
      data = data.subspan(i + 1);
      return value;
    }
  }
  panic("Corrupted data. Invalid VInt 32");
}

}  // namespace quorlin::detail
