// zstd failures as I/O errors carrying zstd's own error name.
#pragma once

#include <zstd.h>

#include "quorlin/common/io_error.h"
#include "quorlin/common/panic.h"

namespace quorlin::detail {

inline IoError zstd_error(size_t code) {
  const char* name = ZSTD_getErrorName(code);
  QUORLIN_ASSERT_MSG(name != nullptr, "bad error message from zstd");
  return IoError(IoErrorKind::Other, name);
}

}  // namespace quorlin::detail
