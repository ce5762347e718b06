// FstSink: where an `FstBuilder` writes the bytes of an FST, in order.
//
// The term dictionary adapts its component writer to this interface; tests
// and in-memory builds use `VecFstSink`. A sink is used by one builder on one
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

class FstSink {
 public:
  virtual ~FstSink() = default;
  // Appends all of `bytes` or fails.
  [[nodiscard]] virtual IoResult<void> write(std::span<const uint8_t> bytes) = 0;
  // Pushes buffered bytes through to the underlying store.
  [[nodiscard]] virtual IoResult<void> flush() = 0;
};

// Collects the bytes in memory; never fails.
class VecFstSink final : public FstSink {
 public:
  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  [[nodiscard]] IoResult<void> flush() override { return {}; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take_bytes() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace quorlin
