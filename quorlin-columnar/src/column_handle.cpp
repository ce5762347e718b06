#include "quorlin/columnar/column_handle.h"

namespace quorlin {

IoResult<std::shared_ptr<const Column>> ColumnHandle::open_as_u64() const {
  return std::unexpected(IoError(IoErrorKind::Unsupported, "Opening column values is not supported yet"));
}

}  // namespace quorlin
