// The error of a sorted-string table whose bytes break the format.
#pragma once

#include "quorlin/common/io_error.h"

namespace quorlin::detail {

inline IoError sstable_corruption() { return IoError(IoErrorKind::InvalidData, "SSTable corruption"); }

}  // namespace quorlin::detail
