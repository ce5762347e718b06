/*
 * Builds a column key from the name with each zero byte replaced by '0', then a zero separator,
 * then the column type code.
 */
#include "quorlin/columnar/column_key.h"

namespace quorlin {

void prepare_column_key(std::span<const uint8_t> name, ColumnType type, std::vector<uint8_t>& key) {
  key.clear();
  for (const uint8_t byte : name) key.push_back(byte == 0 ? uint8_t{'0'} : byte);
  key.push_back(0);
  key.push_back(column_type_code(type));
}

}  // namespace quorlin
