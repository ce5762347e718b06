// ByteSink: where the sorted-string table and columnar writers put their
// bytes, in order.
//
// These layers sit below the directory, so they write to this small
// interface; a caller adapts its file writer to it, and in-memory builds use
// `VecByteSink`. A sink is used by one writer on one thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorlin/common/error.h"

namespace quorlin {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends all of `bytes` or fails.
  [[nodiscard]] virtual IoResult<void> write(std::span<const uint8_t> bytes) = 0;
  // Pushes buffered bytes through to the underlying store.
  [[nodiscard]] virtual IoResult<void> flush() = 0;
};

// Collects the bytes in memory; never fails.
class VecByteSink final : public ByteSink {
 public:
  VecByteSink() = default;
  explicit VecByteSink(size_t capacity) { bytes_.reserve(capacity); }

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

// Forwards to another sink and counts the bytes it accepted. The inner sink
// is borrowed and must outlive this one.
class CountingSink final : public ByteSink {
 public:
  explicit CountingSink(ByteSink& inner) : inner_(&inner) {}

  [[nodiscard]] IoResult<void> write(std::span<const uint8_t> bytes) override {
    QUORLIN_TRY(inner_->write(bytes));
    written_ += bytes.size();
    return {};
  }
  [[nodiscard]] IoResult<void> flush() override { return inner_->flush(); }

  uint64_t written() const { return written_; }

 private:
  ByteSink* inner_;
  uint64_t written_ = 0;
};

}  // namespace quorlin
