// The error of damaged store bytes. The store does not know its file's
// path, so the comment says which part of the store is damaged.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "quorlin/common/error.h"

namespace quorlin::detail {

inline std::unexpected<EngineError> store_corrupted(std::string comment) {
  return std::unexpected(EngineError(DataCorruption::comment_only(std::move(comment))));
}

}  // namespace quorlin::detail
