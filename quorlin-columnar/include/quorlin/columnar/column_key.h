// The key of a column in the columnar directory: the column name with every
// 0x00 byte replaced by '0', then 0x00, then the ColumnType code. Keys sort
// the columns of one name together, by type code.
// Pure function; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quorlin/columnar/column_type.h"

namespace quorlin {

// Clears `key` and writes the key of (name, type) into it; the buffer is
// reused from column to column.
void prepare_column_key(std::span<const uint8_t> name, ColumnType type, std::vector<uint8_t>& key);
inline void prepare_column_key(std::string_view name, ColumnType type, std::vector<uint8_t>& key) {
  prepare_column_key(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()), type,
                     key);
}

}  // namespace quorlin
