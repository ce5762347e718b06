// CodecType: the byte in front of every column value payload. The codes are
// on disk: never renumber them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace quorlin {

enum class CodecType : uint8_t {
  Bitpacked = 0,
  Linear = 1,
  BlockwiseLinear = 2,
};

// The codec of a byte; none above 2.
inline constexpr std::optional<CodecType> codec_type_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(CodecType::BlockwiseLinear)) return std::nullopt;
  return static_cast<CodecType>(code);
}

// Candidates, in order of preference on equal estimates: the values of a
// column, and the start offsets of a multivalued column index.
inline constexpr std::array<CodecType, 2> kColumnValuesCodecs{CodecType::Bitpacked, CodecType::BlockwiseLinear};
inline constexpr std::array<CodecType, 2> kStartOffsetsCodecs{CodecType::Bitpacked, CodecType::Linear};

}  // namespace quorlin
