// ExtractResult: the outcome of one format step of text extraction.
//
// A format step (a reader of ZIP, XML, PDF, Word or workbook files) either
// gives its value or an ExtractFailure whose reason is kept for tests and
// debugging only: `extract_text` turns every failure into `Unreadable`, and
// no reason ever reaches the user. Plain value types.
#pragma once

#include <expected>
#include <string>

namespace tarnwick {

struct ExtractFailure {
  std::string reason;
};

template <typename T>
using ExtractResult = std::expected<T, ExtractFailure>;

// The failure value with `reason`.
inline std::unexpected<ExtractFailure> extract_failure(std::string reason) {
  return std::unexpected(ExtractFailure{std::move(reason)});
}

}  // namespace tarnwick
