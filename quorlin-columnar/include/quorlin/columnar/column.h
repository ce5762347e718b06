// Column: one opened column of a columnar file: its column index (which
// value positions belong to each row) and a shared reader of its values.
// BytesColumn: a bytes or text column: its sorted dictionary and the column
// of term ordinals.
//
// Layouts (integers little-endian):
//   u64-mapped column (I64, U64, F64, DateTime, Bool, and the ordinals of
//   Bytes and Str): column index (n bytes) | codec byte | payload | u32 n
//   Bytes, Str: dictionary (a valueless sorted-string table of the distinct
//   values, key k having ordinal k, F bytes) | u64-mapped ordinal column |
//   u32 F
//   IpAddr: column index (n bytes) | compact-space values | u32 n, opened by
//   its users from the two ranges.
// The writing sides are the columnar writer and the columnar merge.
//
// Opening copies nothing: the index, the values and the dictionary share
// the column's bytes. Opened columns are immutable and shared between
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/column_index.h"
#include "quorlin/columnar/column_type.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/compact_space_reader.h"
#include "quorlin/common/error.h"
#include "quorlin/common/shared_bytes.h"
#include "quorlin/sstable/sstable_dictionary.h"
#include "quorlin/sstable/value_void.h"

namespace quorlin {

template <typename T>
class TypedColumn {
 public:
  TypedColumn(ColumnIndex index, std::shared_ptr<const ColumnValues<T>> values)
      : index_(std::move(index)), values_(std::move(values)) {}

  const ColumnIndex& index() const { return index_; }
  const std::shared_ptr<const ColumnValues<T>>& values() const { return values_; }
  Cardinality cardinality() const { return index_.cardinality(); }

  // The value positions of `row` (ColumnIndex::value_row_ids).
  RowIdRange value_row_ids(uint32_t row) const { return index_.value_row_ids(row); }
  // The first value of `row`; none when the row has no value.
  std::optional<T> first(uint32_t row) const {
    const RowIdRange range = value_row_ids(row);
    if (range.start >= range.end) return std::nullopt;
    return values_->get_val(range.start);
  }
  // Appends the values of `row` to `out`.
  void values_for_row(uint32_t row, std::vector<T>& out) const {
    const RowIdRange range = value_row_ids(row);
    for (uint32_t position = range.start; position < range.end; ++position) out.push_back(values_->get_val(position));
  }

 private:
  ColumnIndex index_;
  std::shared_ptr<const ColumnValues<T>> values_;
};

// The column of u64 numbers, as every column is opened by name.
class Column final : public TypedColumn<uint64_t> {
 public:
  using TypedColumn<uint64_t>::TypedColumn;
};

using BytesDictionary = SSTableDictionary<VoidValueReader>;

struct BytesColumn {
  // The distinct values in increasing byte order; key k has ordinal k.
  BytesDictionary dictionary;
  // Each row's values as ordinals into the dictionary.
  Column ordinals;
};

namespace detail {

struct U64MappedParts {
  SharedBytes index;
  SharedBytes values;
};

// Splits a u64-mapped column at its trailing index length. Error (IoError
// InvalidData): fewer than 4 bytes, or a length past the bytes before it.
[[nodiscard]] IoResult<U64MappedParts> split_u64_mapped_column(const SharedBytes& bytes);

}  // namespace detail

// Opens `bytes` (exactly one u64-mapped column) with values of type T, the
// column's stored numbers mapped back by from_u64. Errors: InvalidData
// "Column too short" / "Column index length out of range" for a damaged
// trailing length; the column index's errors (column_index.h), reported
// before the codec byte is looked at; then "Failed to read codec type" and
// the value opener's errors (codec.h).
template <U64MappedValue T>
[[nodiscard]] IoResult<TypedColumn<T>> open_typed_column(const SharedBytes& bytes) {
  const detail::U64MappedParts parts = QUORLIN_TRY(detail::split_u64_mapped_column(bytes));
  // The index stays in its IoResult until the column takes it: a copy out
  // of it makes g++ 12 (-O2) report the index's variant as maybe unset.
  IoResult<ColumnIndex> index = open_column_index(parts.index);
  if (!index) return std::unexpected(std::move(index).error());
  std::shared_ptr<const ColumnValues<T>> values = QUORLIN_TRY(open_u64_based_column_values<T>(parts.values));
  return TypedColumn<T>(std::move(*index), std::move(values));
}

// open_typed_column with the stored u64 numbers themselves.
[[nodiscard]] IoResult<Column> open_u64_column(const SharedBytes& bytes);

// Opens `bytes` (exactly one IpAddr column): the column index, then the
// compact-space values after their header. Errors: InvalidData "Column too
// short" / "Column index length out of range"; the column index's errors;
// the header's and the compact-space reader's (compact_space_reader.h).
[[nodiscard]] IoResult<TypedColumn<Ipv6Addr>> open_ip_addr_column(const SharedBytes& bytes);

// Opens `bytes` (exactly one bytes or text column). Errors: InvalidData
// "Column too short" / "Column dictionary length out of range" for a
// damaged trailing length; the dictionary's errors; open_u64_column's for
// the ordinal column.
[[nodiscard]] IoResult<BytesColumn> open_bytes_column(const SharedBytes& bytes);

// Opens `bytes` (exactly one column of type `type`) as u64 numbers: numeric,
// bool and date-time columns give their stored u64 codes (not mapped back
// to their type), bytes and text columns their term ordinals (the
// dictionary is released), IP-address columns their compact-space codes,
// which follow address order. Errors: the opener's of that type.
[[nodiscard]] IoResult<Column> open_column_as_u64(ColumnType type, const SharedBytes& bytes);

}  // namespace quorlin
