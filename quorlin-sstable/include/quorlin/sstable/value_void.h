// Valueless sorted-string tables: the dictionaries of bytes and text columns
// store keys only, so their values block is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quorlin {

class VoidValueWriter {
 public:
  using Value = std::monostate;
  void write(const Value&) {}
  void serialize_block(std::vector<uint8_t>&) {}
};

class VoidValueReader {
 public:
  using Value = std::monostate;
  std::optional<size_t> load(std::span<const uint8_t>) { return 0; }
  // Every key of a block has its (empty) value.
  size_t num_values() const { return std::numeric_limits<size_t>::max(); }
  Value value(size_t) const { return {}; }
};

}  // namespace quorlin
