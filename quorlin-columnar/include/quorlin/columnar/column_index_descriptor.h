// What the column-index writer is asked to write: `ColumnIndexDescriptor`,
// and `U32Source`, a re-iterable source of u32 values (non-null rows, start
// offsets) that the writer may walk several times.
//
// Users: the columnar writer (sources over recorded lists) and the columnar
// merge (sources that walk the inputs' column indexes on demand). A source
// and its iterators are used on one thread; a source borrows whatever it
// walks, which must outlive it and its iterators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "quorlin/columnar/column_index_cardinality.h"

namespace quorlin {

// Bounds on the number of items an iterator has left.
struct U32SizeHint {
  size_t lower = 0;
  std::optional<size_t> upper;
  friend bool operator==(const U32SizeHint&, const U32SizeHint&) = default;
};

// A forward cursor over u32 values.
class U32Iterator {
 public:
  virtual ~U32Iterator() = default;
  // The next value, or none once the values are exhausted (and from then on).
  virtual std::optional<uint32_t> next() = 0;
  virtual U32SizeHint size_hint() const { return {}; }
  // Skips up to n values; returns how many were skipped.
  virtual size_t advance_by(size_t n);
  // Skips n values and returns the one after them.
  std::optional<uint32_t> nth(size_t n) {
    if (advance_by(n) < n) return std::nullopt;
    return next();
  }
};

// Hands out a new iterator from the first value on each call; every
// iterator yields the same values in the same order.
class U32Source {
 public:
  virtual ~U32Source() = default;
  // The iterator borrows the source.
  virtual std::unique_ptr<U32Iterator> new_iter() const = 0;
};

// A source over values held elsewhere (borrowed).
class SpanU32Source final : public U32Source {
 public:
  explicit SpanU32Source(std::span<const uint32_t> values) : values_(values) {}
  std::unique_ptr<U32Iterator> new_iter() const override;

 private:
  std::span<const uint32_t> values_;
};

// A source that owns its values.
class VecU32Source final : public U32Source {
 public:
  explicit VecU32Source(std::vector<uint32_t> values) : values_(std::move(values)) {}
  std::unique_ptr<U32Iterator> new_iter() const override { return SpanU32Source(values_).new_iter(); }
  const std::vector<uint32_t>& values() const { return values_; }

 private:
  std::vector<uint32_t> values_;
};

// The column index to write. Move-only: it owns its sources.
struct ColumnIndexDescriptor {
  struct Full {};
  struct Optional {
    uint32_t num_rows = 0;
    // The non-null rows, strictly increasing, each below num_rows (not checked).
    std::unique_ptr<const U32Source> non_null_rows;
  };
  struct Multivalued {
    // num_rows + 1 start offsets, from 0, never decreasing.
    std::unique_ptr<const U32Source> start_offsets;
  };

  std::variant<Full, Optional, Multivalued> value;

  static ColumnIndexDescriptor full() { return {Full{}}; }
  static ColumnIndexDescriptor optional(uint32_t num_rows, std::unique_ptr<const U32Source> non_null_rows) {
    return {Optional{num_rows, std::move(non_null_rows)}};
  }
  static ColumnIndexDescriptor multivalued(std::unique_ptr<const U32Source> start_offsets) {
    return {Multivalued{std::move(start_offsets)}};
  }

  Cardinality cardinality() const { return static_cast<Cardinality>(value.index()); }
};

}  // namespace quorlin
