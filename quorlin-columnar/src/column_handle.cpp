/*
 * Reads the handle's raw bytes and opens them as a u64 column chosen by the stored column type,
 * returning it as a shared read-only column; a failure at either step is returned unchanged.
 */
#include "quorlin/columnar/column_handle.h"

#include "quorlin/columnar/column.h"

namespace quorlin {

IoResult<std::shared_ptr<const Column>> ColumnHandle::open_as_u64() const {
  const SharedBytes bytes = QUORLIN_TRY(read_bytes());
  Column column = QUORLIN_TRY(open_column_as_u64(type_, bytes));
  return std::make_shared<const Column>(std::move(column));
}

}  // namespace quorlin
