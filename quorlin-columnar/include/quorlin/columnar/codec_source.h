// U64Source: values to encode, handed out anew on each request. The codec
// choice reads the values once to estimate and the chosen codec reads them
// again to write, so merged values are never gathered into a list.
//
// A source and its iterators are used on one thread; a source borrows what
// it walks, which must outlive it and its iterators.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quorlin {

// A forward cursor over u64 values.
class U64Iterator {
 public:
  virtual ~U64Iterator() = default;
  // The next value, or none once exhausted (and from then on).
  virtual std::optional<uint64_t> next() = 0;
};

// Every iterator yields the same values in the same order.
class U64Source {
 public:
  virtual ~U64Source() = default;
  // The iterator borrows the source.
  virtual std::unique_ptr<U64Iterator> new_iter() const = 0;
};

// A source over values held elsewhere (borrowed).
class SpanU64Source final : public U64Source {
 public:
  explicit SpanU64Source(std::span<const uint64_t> values) : values_(values) {}
  std::unique_ptr<U64Iterator> new_iter() const override;

 private:
  std::span<const uint64_t> values_;
};

}  // namespace quorlin
