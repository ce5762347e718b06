// Recording into the ColumnarWriter; serialization is in
// columnar_writer_serialize.cpp.
#include "quorlin/columnar/columnar_writer.h"

#include <algorithm>
#include <cstring>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"

namespace quorlin {

namespace {

// A 0 byte is the separator between name and type code in directory keys, which find_columns
// relies on.
void check_column_name(std::span<const uint8_t> name) {
  QUORLIN_ASSERT_MSG(std::ranges::find(name, uint8_t{0}) == name.end(), "key may not contain the 0 byte");
}

}  // namespace

ColumnarWriter::ColumnarWriter() = default;

// The three numerical types share one map, so one name holds a single numerical column whatever
// its numeric type; every other type has its own map. A value outside the enumerators goes to the
// bool map.
ColumnarWriter::MapKind ColumnarWriter::map_of(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
      return kNumerical;
    case ColumnType::DateTime:
      return kDateTime;
    case ColumnType::Bool:
      return kBool;
    case ColumnType::IpAddr:
      return kIpAddr;
    case ColumnType::Bytes:
      return kBytes;
    case ColumnType::Str:
      return kStr;
  }
  return kBool;
}

// Each dictionary column gets its own DictionaryBuilder, and the state keeps that builder's
// position in dictionaries_.
DictionaryColumnWriter ColumnarWriter::new_dictionary_column(bool sort_values) {
  DictionaryColumnWriter state;
  state.dictionary_index = static_cast<uint32_t>(dictionaries_.size());
  state.sort_values = sort_values ? 1 : 0;
  dictionaries_.emplace_back();
  return state;
}

// Registering fixes a column's settings ahead of or between recordings. A numerical column becomes
// forced to the given type, but only after asserting that the values seen so far allow it. For
// example, after recording I64 -1, registering as U64 fails the assert. A dictionary column gets
// its sort flag overwritten; the other types only get an empty writer.
void ColumnarWriter::register_column(std::string_view name, ColumnType type, bool sort_values) {
  const std::span<const uint8_t> key = key_bytes(name);
  check_column_name(key);
  ArenaHashMap& map = maps_[map_of(type)];
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      // The cast requires NumericalType's values to equal the column type codes of I64, U64 and
      // F64.
      const auto numerical_type = static_cast<NumericalType>(column_type_code(type));
      map.mutate_or_create<NumericalColumnWriter>(key, [&](std::optional<NumericalColumnWriter> state) {
        NumericalColumnWriter column = state.value_or(NumericalColumnWriter{});
        if (state) {
          QUORLIN_ASSERT_MSG(
              column.compatible_numerical_types.is_type_accepted(numerical_type),
              "assertion failed: self.compatible_numerical_types.is_type_accepted(numerical_type)");
        }
        // Replaces any inferred flags, so every later value must have exactly this type.
        column.compatible_numerical_types = CompatibleNumericalTypes::forced(numerical_type);
        return column;
      });
      return;
    }
    case ColumnType::Bytes:
    case ColumnType::Str:
      map.mutate_or_create<DictionaryColumnWriter>(key, [&](std::optional<DictionaryColumnWriter> state) {
        if (!state) return new_dictionary_column(sort_values);
        state->sort_values = sort_values ? 1 : 0;
        return *state;
      });
      return;
    case ColumnType::Bool:
    case ColumnType::DateTime:
    case ColumnType::IpAddr:
      map.mutate_or_create<ColumnWriter>(key, [](std::optional<ColumnWriter> state) {
        return state.value_or(ColumnWriter{});
      });
      return;
  }
}

// Reads the column's state, records the value, and returns the state for the map to store back.
// The same pattern serves Bool, DateTime and IpAddr.
template <class V>
void ColumnarWriter::record_plain(MapKind kind, uint32_t row, std::string_view name, const V& value) {
  const std::span<const uint8_t> key = key_bytes(name);
  check_column_name(key);
  maps_[kind].mutate_or_create<ColumnWriter>(key, [&](std::optional<ColumnWriter> state) {
    ColumnWriter column = state.value_or(ColumnWriter{});
    column.record(row, value, arena_);
    return column;
  });
}

void ColumnarWriter::record_numerical_value(uint32_t row, std::string_view name, const NumericalValue& value) {
  const std::span<const uint8_t> key = key_bytes(name);
  check_column_name(key);
  maps_[kNumerical].mutate_or_create<NumericalColumnWriter>(key, [&](std::optional<NumericalColumnWriter> state) {
    NumericalColumnWriter column = state.value_or(NumericalColumnWriter{});
    column.record_numerical_value(row, value, arena_);
    return column;
  });
}

// DateTime values are recorded as i64 nanoseconds and are written later as an I64 numerical
// column.
void ColumnarWriter::record_datetime(uint32_t row, std::string_view name, int64_t timestamp_nanos) {
  record_plain(kDateTime, row, name, NumericalValue::i64(timestamp_nanos));
}

void ColumnarWriter::record_bool(uint32_t row, std::string_view name, bool value) {
  record_plain(kBool, row, name, value);
}

void ColumnarWriter::record_ip_addr(uint32_t row, std::string_view name, const Ipv6Addr& value) {
  record_plain(kIpAddr, row, name, value);
}

// The caller has already checked the name. The value is interned in the column's own dictionary
// and only its id is recorded, so equal values in one column share an id.
void ColumnarWriter::record_dictionary(MapKind kind, uint32_t row, std::span<const uint8_t> name,
                                       std::span<const uint8_t> value) {
  maps_[kind].mutate_or_create<DictionaryColumnWriter>(name, [&](std::optional<DictionaryColumnWriter> state) {
    // A column first created by a recording, not by register_column, keeps its values unsorted.
    DictionaryColumnWriter column = state ? *state : new_dictionary_column(false);
    const uint32_t id = dictionaries_[column.dictionary_index].get_or_allocate_id(value, arena_);
    column.column.record(row, id, arena_);
    return column;
  });
}

void ColumnarWriter::record_bytes(uint32_t row, std::string_view name, std::span<const uint8_t> value) {
  const std::span<const uint8_t> key = key_bytes(name);
  check_column_name(key);
  record_dictionary(kBytes, row, key, value);
}

void ColumnarWriter::record_str(uint32_t row, std::string_view name, std::string_view value) {
  std::span<const uint8_t> key = key_bytes(name);
  // Text columns come from JSON paths too, whose keys may hold a 0 byte. The
  // directory key writes it as '0' anyway; storing the name that way keeps
  // such a column from colliding with, or sorting apart from, its key.
  if (std::ranges::find(key, uint8_t{0}) != key.end()) {
    name_buffer_.assign(key.begin(), key.end());
    std::ranges::replace(name_buffer_, uint8_t{0}, uint8_t{'0'});
    key = name_buffer_;
  }
  // After a replacement, key points into name_buffer_, which the next record_str call overwrites.
  record_dictionary(kStr, row, key, key_bytes(value));
}

// Returns the raw operation log of the named column in the map for `type`, or nullopt if it has
// none; I64, U64 and F64 all find the same numerical entry.
std::optional<std::vector<uint8_t>> ColumnarWriter::column_operations(std::string_view name, ColumnType type) const {
  const ArenaHashMap& map = maps_[map_of(type)];
  const std::optional<ArenaAddr> addr = map.value_addr(key_bytes(name));
  if (!addr) return std::nullopt;
  // Every state record starts with its ColumnWriter.
  const ColumnWriter column = map.read_value<ColumnWriter>(*addr);
  std::vector<uint8_t> bytes;
  column.operation_bytes(arena_, bytes);
  return bytes;
}

// Sums the shared arena, all per-type maps, and every column's dictionary.
size_t ColumnarWriter::mem_usage() const {
  size_t total = arena_.mem_usage();
  for (const ArenaHashMap& map : maps_) total += map.mem_usage();
  for (const DictionaryBuilder& dictionary : dictionaries_) total += dictionary.mem_usage();
  return total;
}

}  // namespace quorlin
