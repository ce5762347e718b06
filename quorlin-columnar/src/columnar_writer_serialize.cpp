// ColumnarWriter::serialize: the columnar file of a segment. Layout of the
// file in columnar_reader.h, of each column kind:
//   I64 U64 F64 DateTime Bool  column index | codec byte, payload | u32 index length
//   IpAddr                     column index | compact-space values | u32 index length
//   Bytes Str                  dictionary_column.h
// Values are stored under order-preserving u64 mappings (column_values.h).
#include <algorithm>
#include <memory>
#include <vector>

#include "column_writer_serialize.h"
#include "dictionary_column.h"
#include "quorlin/columnar/codec.h"
#include "quorlin/columnar/column_index_writer.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/columnar_serializer.h"
#include "quorlin/columnar/columnar_writer.h"
#include "quorlin/columnar/compact_space.h"
#include "quorlin/columnar/compact_space_writer.h"

namespace quorlin {

namespace detail {

// A full index writes only its descriptor. An optional index writes the non-null row ids, and a
// multivalued index writes the num_rows + 1 start offsets gathered beforehand. The result is the
// index length in bytes, which is later written after the values.
IoResult<uint32_t> write_column_index(Cardinality cardinality, uint32_t num_rows, const ColumnScratchBuffers& scratch,
                                      ByteSink& out) {
  switch (cardinality) {
    case Cardinality::Full:
      return serialize_column_index(ColumnIndexDescriptor::full(), out);
    case Cardinality::Optional:
      return serialize_column_index(
          ColumnIndexDescriptor::optional(num_rows, std::make_unique<SpanU32Source>(scratch.row_ids)), out);
    case Cardinality::Multivalued:
      return serialize_column_index(
          ColumnIndexDescriptor::multivalued(std::make_unique<SpanU32Source>(scratch.start_offsets)), out);
  }
  // Reached only for a cardinality outside the enumerators; nothing is written and the length is
  // 0.
  return 0;
}

// Always 4 bytes, little-endian.
IoResult<void> write_u32(uint32_t value, ByteSink& out) {
  uint8_t bytes[4];
  store_u32_le(bytes, value);
  return out.write(bytes);
}

IoResult<void> write_u64_values_and_index_len(const ColumnScratchBuffers& scratch, uint32_t index_len,
                                              ByteSink& out) {
  // The codec is chosen from kColumnValuesCodecs and written as a leading byte before the payload.
  QUORLIN_TRY(serialize_u64_based_column_values(scratch.u64_values, kColumnValuesCodecs, out));
  return write_u32(index_len, out);
}

}  // namespace detail

namespace {

[[noreturn]] void unreachable() { panic("internal error: entered unreachable code"); }

// The stored form of a value of a column written as `type`; the type rule
// keeps F64 values out of integer columns and out-of-range integers out of
// the other integer type.
uint64_t map_numerical(const NumericalValue& value, NumericalType type) {
  // For an I64 column, -5 is stored as to_u64(-5). For an F64 column, a U64 value 3 is first
  // converted to 3.0, and large u64 or i64 values may round in the conversion to double.
  switch (type) {
    case NumericalType::I64:
      if (value.type == NumericalType::F64) unreachable();
      return to_u64(value.as_i64());
    case NumericalType::U64:
      if (value.type == NumericalType::F64) unreachable();
      return value.as_u64();
    case NumericalType::F64:
      switch (value.type) {
        case NumericalType::I64:
          return to_u64(static_cast<double>(value.as_i64()));
        case NumericalType::U64:
          return to_u64(static_cast<double>(value.as_u64()));
        case NumericalType::F64:
          return to_u64(value.as_f64());
      }
  }
  unreachable();
}

// One column to write: its name (in its map's arena), type and state.
struct ColumnEntry {
  // name points at the key in its map's arena, so it stays valid only while that map is unchanged.
  std::span<const uint8_t> name;
  ColumnType type;
  ArenaAddr state;
};

}  // namespace

IoResult<void> detail::serialize_numerical_column(Cardinality cardinality, uint32_t num_rows, NumericalType type,
                                          std::span<const uint8_t> ops, ColumnScratchBuffers& scratch,
                                          ByteSink& out) {
  // The values are gathered in operation order; the index is then written before them, matching
  // the column layout.
  scratch.u64_values.clear();
  gather_column_values<NumericalValue>(cardinality, num_rows, ops, scratch, [&](const NumericalValue& value) {
    scratch.u64_values.push_back(map_numerical(value, type));
  });
  const uint32_t index_len = QUORLIN_TRY(write_column_index(cardinality, num_rows, scratch, out));
  return write_u64_values_and_index_len(scratch, index_len, out);
}

namespace {

IoResult<void> serialize_bool_column(Cardinality cardinality, uint32_t num_rows, std::span<const uint8_t> ops,
                                     ColumnScratchBuffers& scratch, ByteSink& out) {
  scratch.u64_values.clear();
  detail::gather_column_values<bool>(cardinality, num_rows, ops, scratch,
                                     [&](bool value) { scratch.u64_values.push_back(to_u64(value)); });
  const uint32_t index_len = QUORLIN_TRY(detail::write_column_index(cardinality, num_rows, scratch, out));
  return detail::write_u64_values_and_index_len(scratch, index_len, out);
}

IoResult<void> serialize_ip_addr_column(Cardinality cardinality, uint32_t num_rows, std::span<const uint8_t> ops,
                                        ColumnScratchBuffers& scratch, ByteSink& out) {
  scratch.u128_values.clear();
  detail::gather_column_values<Ipv6Addr>(cardinality, num_rows, ops, scratch,
                                         [&](const Ipv6Addr& value) { scratch.u128_values.push_back(ip_to_u128(value)); });
  const uint32_t index_len = QUORLIN_TRY(detail::write_column_index(cardinality, num_rows, scratch, out));

  // The compact space is built from the sorted distinct addresses. Every address, duplicates
  // included and in row order, is then written against it, and the index length goes last.
  std::vector<U128> distinct = scratch.u128_values;
  std::ranges::sort(distinct);
  distinct.erase(std::ranges::unique(distinct).begin(), distinct.end());
  const CompactSpace space = build_compact_space(distinct, static_cast<uint32_t>(scratch.u128_values.size()));
  QUORLIN_TRY(write_compact_space_values(out, scratch.u128_values, space));
  return detail::write_u32(index_len, out);
}

}  // namespace

// Collects every column from every map and sorts them into directory key order. Each column's
// operation log is then prepared, renumbered and reordered when old_to_new is given. Its
// cardinality is checked against num_rows and it is written by its kind's serializer between
// start_column and finish_column.
IoResult<void> ColumnarWriter::serialize(uint32_t num_rows, std::optional<std::span<const uint32_t>> old_to_new,
                                         ByteSink& output) {
  ColumnarSerializer serializer(output);

  std::vector<ColumnEntry> columns;
  for (const ArenaHashMapEntry entry : maps_[kNumerical].iter()) {
    const auto state = maps_[kNumerical].read_value<NumericalColumnWriter>(entry.value_addr);
    // The directory type of a numerical column is the one its flags or forced type resolve to, so
    // a name recorded with I64 and U64 values lands under a single type.
    columns.push_back({entry.key, column_type_of(state.compatible_numerical_types.to_numerical_type()),
                       entry.value_addr});
  }
  // The order of these maps does not matter, because the list is sorted right after.
  const std::pair<MapKind, ColumnType> other_maps[] = {
      {kBytes, ColumnType::Bytes}, {kStr, ColumnType::Str},           {kBool, ColumnType::Bool},
      {kIpAddr, ColumnType::IpAddr}, {kDateTime, ColumnType::DateTime},
  };
  for (const auto& [kind, type] : other_maps) {
    for (const ArenaHashMapEntry entry : maps_[kind].iter()) columns.push_back({entry.key, type, entry.value_addr});
  }
  // Names hold no 0 byte (recording sees to it), so this is the order of the
  // directory keys: name bytes, a prefix first, then type code.
  std::ranges::sort(columns, [](const ColumnEntry& a, const ColumnEntry& b) {
    if (const int order = compare_bytes(a.name, b.name); order != 0) return order < 0;
    return column_type_code(a.type) < column_type_code(b.type);
  });

  // ops and scratch_ are reused for every column; each helper clears the buffers it fills before
  // using them.
  std::vector<uint8_t>& ops = scratch_.operations;
  // A row past the segment would make a column index its reader refuses.
  const auto cardinality_of = [num_rows](const ColumnWriter& state) {
    QUORLIN_ASSERT_MSG(!state.has_last_row || state.last_row < num_rows, "recorded row beyond the segment's rows");
    return state.effective_cardinality(num_rows);
  };
  for (const ColumnEntry& column : columns) {
    ByteSink& out = serializer.start_column(column.name, column.type);
    const ArenaHashMap& map = maps_[map_of(column.type)];
    switch (column.type) {
      case ColumnType::I64:
      case ColumnType::U64:
      case ColumnType::F64: {
        const auto state = map.read_value<NumericalColumnWriter>(column.state);
        detail::prepare_column_operations<NumericalValue>(state.column, arena_, old_to_new, ops);
        QUORLIN_TRY(detail::serialize_numerical_column(cardinality_of(state.column), num_rows,
                                               state.compatible_numerical_types.to_numerical_type(), ops, scratch_,
                                               out));
        break;
      }
      // DateTime values were recorded as i64, so they take the numerical path with type I64.
      case ColumnType::DateTime: {
        const auto state = map.read_value<ColumnWriter>(column.state);
        detail::prepare_column_operations<NumericalValue>(state, arena_, old_to_new, ops);
        QUORLIN_TRY(detail::serialize_numerical_column(cardinality_of(state), num_rows, NumericalType::I64,
                                               ops, scratch_, out));
        break;
      }
      case ColumnType::Bool: {
        const auto state = map.read_value<ColumnWriter>(column.state);
        detail::prepare_column_operations<bool>(state, arena_, old_to_new, ops);
        QUORLIN_TRY(serialize_bool_column(cardinality_of(state), num_rows, ops, scratch_, out));
        break;
      }
      case ColumnType::IpAddr: {
        const auto state = map.read_value<ColumnWriter>(column.state);
        detail::prepare_column_operations<Ipv6Addr>(state, arena_, old_to_new, ops);
        QUORLIN_TRY(serialize_ip_addr_column(cardinality_of(state), num_rows, ops, scratch_, out));
        break;
      }
      case ColumnType::Bytes:
      case ColumnType::Str: {
        const auto state = map.read_value<DictionaryColumnWriter>(column.state);
        // A dictionary index outside dictionaries_ would read past the vector, so it stops the
        // thread first.
        QUORLIN_ASSERT_MSG(state.dictionary_index < dictionaries_.size(), "dictionary index beyond the dictionaries");
        detail::prepare_column_operations<uint32_t>(state.column, arena_, old_to_new, ops);
        QUORLIN_TRY(detail::serialize_dictionary_column(cardinality_of(state.column), num_rows,
                                                        state.sort_values != 0,
                                                        dictionaries_[state.dictionary_index], arena_, ops, scratch_,
                                                        out));
        break;
      }
    }
    QUORLIN_TRY(serializer.finish_column());
  }
  // The footer records num_rows, which also bounds every column's recorded rows.
  return serializer.finish(num_rows);
}

}  // namespace quorlin
