// The recording state of one column of a ColumnarWriter: ColumnWriter (every
// kind), NumericalColumnWriter (numerical columns, with the type they will be
// written with) and DictionaryColumnWriter (bytes and str columns).
//
// These are plain records stored in a column map's arena right after the
// column name; the operation log they point to lives in the writer's shared
// arena (column_operation.h gives its encoding). A record is copied out,
// updated and written back by the map, so it holds no pointers and has no
// padding.
//
// Thread-safety: none; a state belongs to one ColumnarWriter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "quorlin/columnar/column_index_cardinality.h"
#include "quorlin/columnar/column_operation.h"
#include "quorlin/stacker/block_list.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

struct ColumnWriter {
  // The column's operation log, in the writer's shared arena.
  BlockList operations;
  // Row of the last NewRow; meaningful when has_last_row is set.
  uint32_t last_row = 0;
  uint8_t has_last_row = 0;
  // Cardinality code seen so far; only rises.
  uint8_t cardinality_code = 0;
  uint8_t unused[2] = {};

  Cardinality cardinality() const { return static_cast<Cardinality>(cardinality_code); }

  // Appends `value` to row `row`: a NewRow first when the row is new. A
  // skipped row makes the column at least Optional, a row seen again (or a
  // lower one, which callers never send) Multivalued. `arena` is the shared
  // arena of every call on this column.
  template <class V>
  void record(uint32_t row, const V& value, MemoryArena& arena) {
    uint8_t buffer[2 * ColumnOperation<V>::kMaxLen];
    size_t len = 0;
    const uint64_t expected = has_last_row ? uint64_t{last_row} + 1 : 0;
    if (row >= expected) {
      if (row > expected) cardinality_code = std::max(cardinality_code, cardinality_code_of(Cardinality::Optional));
      has_last_row = 1;
      last_row = row;
      len = ColumnOperation<V>::new_row(row).serialize(buffer);
    } else {
      cardinality_code = cardinality_code_of(Cardinality::Multivalued);
    }
    len += ColumnOperation<V>::of_value(value).serialize(buffer + len);
    operations.append(arena, std::span<const uint8_t>(buffer, len));
  }

  // The cardinality a column of `num_rows` rows is written with: Full turns
  // Optional when the last rows have no value.
  Cardinality effective_cardinality(uint32_t num_rows) const {
    const uint64_t covered = has_last_row ? uint64_t{last_row} + 1 : 0;
    if (covered < num_rows && cardinality() == Cardinality::Full) return Cardinality::Optional;
    return cardinality();
  }

  // Appends the operation log to `out`. `arena` is the shared arena.
  void operation_bytes(const MemoryArena& arena, std::vector<uint8_t>& out) const {
    operations.read_expull(arena, out);
  }

 private:
  static constexpr uint8_t cardinality_code_of(Cardinality cardinality) { return static_cast<uint8_t>(cardinality); }
};

// Which NumericalType a numerical column can be written with. Open: byte 0
// says every value so far fits I64, byte 1 that every value fits U64; the
// flags are only cleared. Forced (byte 0 = 2): byte 1 is the type, set by
// registration, and values of another kind are refused.
struct CompatibleNumericalTypes {
  uint8_t first = 1;
  uint8_t second = 1;

  static CompatibleNumericalTypes open() { return {1, 1}; }
  static CompatibleNumericalTypes forced(NumericalType type) { return {2, static_cast<uint8_t>(type)}; }

  bool is_forced() const { return first == 2; }
  // Whether the column can still be written as `type`.
  bool is_type_accepted(NumericalType type) const;
  // Takes a value into account: clears the flags it breaks, or, when forced,
  // stops the thread with "Input type forbidden. This column has been forced
  // to type <T>, received <value>" for a value of another kind.
  void accept_value(const NumericalValue& value);
  // The forced type; else I64 while every value fits it, else U64 while
  // every value fits it, else F64.
  NumericalType to_numerical_type() const;
};

struct NumericalColumnWriter {
  ColumnWriter column;
  CompatibleNumericalTypes compatible_numerical_types;
  uint8_t unused[2] = {};

  // Records a numerical value under the column's type rules (see
  // CompatibleNumericalTypes::accept_value).
  void record_numerical_value(uint32_t row, const NumericalValue& value, MemoryArena& arena) {
    compatible_numerical_types.accept_value(value);
    column.record(row, value, arena);
  }
};

struct DictionaryColumnWriter {
  ColumnWriter column;
  // Position of the column's DictionaryBuilder in the writer's list.
  uint32_t dictionary_index = 0;
  // Whether the ordinals of each row are written sorted.
  uint8_t sort_values = 0;
  uint8_t unused[3] = {};
};

static_assert(std::has_unique_object_representations_v<ColumnWriter>);
static_assert(std::has_unique_object_representations_v<NumericalColumnWriter>);
static_assert(std::has_unique_object_representations_v<DictionaryColumnWriter>);

}  // namespace quorlin
