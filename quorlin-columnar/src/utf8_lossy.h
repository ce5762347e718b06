// Text from bytes that should be UTF-8 (column names read from a file).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorlin::detail {

// `bytes` with each maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace quorlin::detail
