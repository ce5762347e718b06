// ColumnarWriter: the fast-field values of a segment being built, and the
// writer of the segment's columnar (".fast") file.
//
// The segment writer registers the columns of the schema's fast fields, then
// records every fast value of every document (column name, row = doc id, one
// value), rows in non-decreasing order, and at the end calls serialize once.
// Each (name, kind) is a column of its own; per column the writer keeps an
// operation log (column_operation.h) in one shared arena, the Cardinality seen
// so far, for numerical columns the type they will be written with, and for
// bytes and str columns a dictionary of their distinct values. Recording
// allocates nothing per value but arena pages and table growth.
//
// Names and bytes/str values count on their first 65535 bytes. Broken caller
// contracts stop the thread (panic.h): a column name holding the byte 0
// ("key may not contain the 0 byte"; record_str stores such a name with '0'
// in place of the 0 byte, the form its directory key has anyway), a value of
// another kind than a numerical column's registered type, a registration the
// column's values no longer allow.
//
// The file written is laid out as columnar_reader.h describes: every column
// in key order (column index, values, lengths; bytes and str columns start
// with their dictionary), the directory, the footer.
//
// Thread-safety: none; one segment writer's indexing thread owns it.
// Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/columnar/column_operation.h"
#include "quorlin/columnar/column_type.h"
#include "quorlin/columnar/column_writer.h"
#include "quorlin/columnar/dictionary_builder.h"
#include "quorlin/common/error.h"
#include "quorlin/schema/ip_addr.h"
#include "quorlin/sstable/byte_sink.h"
#include "quorlin/stacker/arena_hash_map.h"
#include "quorlin/stacker/memory_arena.h"

namespace quorlin {

// Lists that serialization fills per column and reuses from column to column.
struct ColumnScratchBuffers {
  // Rows that have a value, in an Optional column.
  std::vector<uint32_t> row_ids;
  // num_rows + 1 start offsets of a Multivalued column.
  std::vector<uint32_t> start_offsets;
  // The column's values after the order-preserving mapping to u64.
  std::vector<uint64_t> u64_values;
  // The values of an IP address column, as 128-bit numbers.
  std::vector<unsigned __int128> u128_values;
  // A column's operation log, remapped when the segment is sorted.
  std::vector<uint8_t> operations;
};

class ColumnarWriter {
 public:
  // Six empty column maps of 4 slots, an empty shared arena, no dictionary.
  ColumnarWriter();
  ColumnarWriter(ColumnarWriter&&) noexcept = default;
  ColumnarWriter& operator=(ColumnarWriter&&) noexcept = default;
  ColumnarWriter(const ColumnarWriter&) = delete;
  ColumnarWriter& operator=(const ColumnarWriter&) = delete;

  // Makes the column of a fast field exist before any value: I64, U64, F64
  // give a numerical column forced to that type (panics with "assertion
  // failed: self.compatible_numerical_types.is_type_accepted(numerical_type)"
  // when its values already exclude it); Bytes and Str a dictionary column,
  // which takes `sort_values` (sort each row's values when written; facets);
  // Bool, DateTime and IpAddr their column, left as it is when present.
  void register_column(std::string_view name, ColumnType type, bool sort_values = false);

  // Record operations: one value of row `row` into the column `name` of the
  // kind, created when absent. Rows never decrease from call to call on one
  // column; a row given again adds a value to it.
  //
  // Numerical: an open column tracks whether its values fit I64 and U64; a
  // forced one refuses other kinds ("Input type forbidden. This column has
  // been forced to type I64, received U64(7)").
  void record_numerical_value(uint32_t row, std::string_view name, const NumericalValue& value);
  // Nanoseconds since the epoch, unchanged (the caller truncates to its precision).
  void record_datetime(uint32_t row, std::string_view name, int64_t timestamp_nanos);
  void record_bool(uint32_t row, std::string_view name, bool value);
  void record_ip_addr(uint32_t row, std::string_view name, const Ipv6Addr& value);
  void record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value);
  void record_str(uint32_t row, std::string_view name, std::string_view value);
  // The segment writer's name for record_str.
  void record_text(uint32_t row, std::string_view name, std::string_view value) { record_str(row, name, value); }

  // The recorded operation log of column (name, type), or nothing when the
  // column does not exist; I64, U64 and F64 all name the numerical column.
  // The segment writer decodes its sort column from it
  // (ColumnOperation<NumericalValue>::deserialize).
  std::optional<std::vector<uint8_t>> column_operations(std::string_view name, ColumnType type) const;

  // Bytes held: each map's table capacity x 8 and arena pages x 1 MiB, the
  // shared arena's pages x 1 MiB, each dictionary's table capacity x 8.
  size_t mem_usage() const;

  // Writes the columnar file of `num_rows` rows to `output` and flushes it.
  // `old_to_new`, when given, holds one entry per recorded row: its row in
  // the sorted segment; every recorded row must be below its length (panics
  // otherwise). Call after the last record; the recorded columns are left
  // as they were, so another call writes the same file. Errors: the first write error of `output`, which ends the
  // file there; InvalidData "Could not convert value to compact_space. This
  // is a bug." for an IP value its compact space misses.
  [[nodiscard]] IoResult<void> serialize(uint32_t num_rows, std::optional<std::span<const uint32_t>> old_to_new,
                                         ByteSink& output);

 private:
  enum MapKind : uint8_t { kNumerical, kDateTime, kBool, kIpAddr, kBytes, kStr, kMapCount };
  static MapKind map_of(ColumnType type);

  template <class V>
  void record_plain(MapKind kind, uint32_t row, std::string_view name, const V& value);
  void record_dictionary(MapKind kind, uint32_t row, std::span<const uint8_t> name, std::span<const uint8_t> value);
  // A new dictionary column state, its dictionary appended to the list.
  DictionaryColumnWriter new_dictionary_column(bool sort_values);

  ArenaHashMap maps_[kMapCount];
  // Operation logs and dictionary entries of every column.
  MemoryArena arena_;
  std::vector<DictionaryBuilder> dictionaries_;
  ColumnScratchBuffers scratch_;
  // record_str's name with its 0 bytes replaced.
  std::vector<uint8_t> name_buffer_;
};

}  // namespace quorlin
