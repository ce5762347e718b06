// ByteSink: where the sorted-string table and columnar writers put their
// bytes, in order.
//
// These layers sit below the directory, so they write to the byte-sink
// interface the FST builder already defines: one adapter of a file writer
// serves the FST, the tables and the columnar file. In-memory builds use
// `VecByteSink`. A sink is used by one writer on one thread.
#pragma once

#include <cstdint>
#include <span>

#include "quorlin/common/error.h"
#include "quorlin/fst/fst_sink.h"

namespace quorlin {

using ByteSink = FstSink;
using VecByteSink = VecFstSink;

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
