/*
 * Gives each column type its display name; a value outside the listed enumerators falls out of the
 * switch and is named "?".
 */
#include "quorlin/columnar/column_type.h"

namespace quorlin {

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  return "?";
}

}  // namespace quorlin
