/*
 * Supplies U32Iterator's default advance_by, which pulls values one by one and reports how many
 * were actually skipped. It also supplies a span-backed source whose iterators walk a borrowed
 * array, give exact size hints and skip in constant time.
 */
#include "quorlin/columnar/column_index_descriptor.h"

namespace quorlin {

size_t U32Iterator::advance_by(size_t n) {
  size_t skipped = 0;
  while (skipped < n && next().has_value()) ++skipped;
  return skipped;
}

namespace {

class SpanU32Iterator final : public U32Iterator {
 public:
  explicit SpanU32Iterator(std::span<const uint32_t> values) : values_(values) {}

  std::optional<uint32_t> next() override {
    if (next_ >= values_.size()) return std::nullopt;
    return values_[next_++];
  }
  U32SizeHint size_hint() const override {
    const size_t left = values_.size() - next_;
    return {left, left};
  }
  size_t advance_by(size_t n) override {
    const size_t skipped = std::min(n, values_.size() - next_);
    next_ += skipped;
    return skipped;
  }

 private:
  std::span<const uint32_t> values_;
  size_t next_ = 0;
};

}  // namespace

// The iterator borrows the span, so the values must outlive every iterator made here.
std::unique_ptr<U32Iterator> SpanU32Source::new_iter() const { return std::make_unique<SpanU32Iterator>(values_); }

}  // namespace quorlin
