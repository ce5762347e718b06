// A sink that accepts a budget of bytes and then fails every write with a
// full disk, for the writers' error paths.
#pragma once

#include "quorlin/sstable/byte_sink.h"

namespace quorlin::testing {

class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  IoResult<void> write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > budget_) return std::unexpected(IoError(IoErrorKind::StorageFull, "disk full"));
    budget_ -= bytes.size();
    return {};
  }
  IoResult<void> flush() override { return {}; }

 private:
  size_t budget_;
};

}  // namespace quorlin::testing
