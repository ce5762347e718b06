// ColumnType: the type of a fast-field column, stored as the last byte of its
// key in the column directory. The codes are on disk: never renumber them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace quorlin {

enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};

inline constexpr uint8_t column_type_code(ColumnType type) { return static_cast<uint8_t>(type); }

// The type of a code; none above 7.
inline constexpr std::optional<ColumnType> column_type_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

// The variant's name ("I64", "IpAddr", ...).
std::string_view column_type_name(ColumnType type);

inline std::ostream& operator<<(std::ostream& os, ColumnType type) { return os << column_type_name(type); }

}  // namespace quorlin
