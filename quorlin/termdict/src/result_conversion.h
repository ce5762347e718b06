// Conversions of the lower layers' results into engine results.
#pragma once

#include <utility>

#include "quorlin/common/error.h"
#include "quorlin/fst/fst_error.h"

namespace quorlin::detail {

// An FST walk that met damaged bytes after the FST was opened.
inline EngineError fst_read_error(const FstError& error) {
  return DataCorruption::comment_only("Fst data is corrupted: " + FstPackageError(error).debug());
}

template <class T>
Result<T> from_fst_result(FstResult<T> result) {
  if (!result) return std::unexpected(fst_read_error(result.error()));
  return std::move(*result);
}

template <class T>
Result<T> from_io_result(IoResult<T> result) {
  if (!result) return std::unexpected(EngineError(std::move(result).error()));
  return std::move(*result);
}

}  // namespace quorlin::detail
