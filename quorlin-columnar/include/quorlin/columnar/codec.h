// Codec choice and value opening: every u64 value sequence of a columnar
// file (column values, term ordinals, the start offsets of a multivalued
// column index) is stored as
//
//   codec byte (CodecType) | payload of that codec (codec_estimator.h)
//
// serialize_u64_based_column_values writes the candidate with the smallest
// estimated payload; open_u64_based_column_values turns the bytes back into
// a shared reader. Format page: docs/formats/columnar.md.
// Pure functions; one thread per call; readers are shared and immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorlin/columnar/codec_payload.h"
#include "quorlin/columnar/codec_source.h"
#include "quorlin/columnar/codec_type.h"
#include "quorlin/columnar/column_values.h"
#include "quorlin/columnar/column_values_readers.h"
#include "quorlin/common/error.h"
#include "quorlin/sstable/byte_sink.h"

namespace quorlin {

// Reads `values` once to collect the statistics and feed every candidate's
// estimator (kColumnValuesCodecs or kStartOffsetsCodecs, in order), picks
// the smallest estimate (the earlier candidate on a tie), then writes its
// codec byte and reads `values` again to write its payload.
// Errors: IoError InvalidData "No available applicable codec." when no
// candidate gives an estimate (for the column values never: the blockwise
// codec always does); the first write error of `out`, returned at
// once.
[[nodiscard]] IoResult<void> serialize_u64_based_column_values(const U64Source& values,
                                                               std::span<const CodecType> candidates, ByteSink& out);
// The same over values in memory.
[[nodiscard]] IoResult<void> serialize_u64_based_column_values(std::span<const uint64_t> values,
                                                               std::span<const CodecType> candidates, ByteSink& out);

// The codec byte of `bytes`. Error: IoError InvalidData "Failed to read
// codec type" for an empty range or a byte above 2.
[[nodiscard]] IoResult<CodecType> read_codec_type(std::span<const uint8_t> bytes);

// Opens `bytes` (codec byte and payload) as a reader of value type T; the
// reader shares the bytes. Errors: "Failed to read codec type" (InvalidData),
// and the openers' errors (codec_payload.h) unchanged.
template <U64MappedValue T>
[[nodiscard]] IoResult<std::shared_ptr<const ColumnValues<T>>> open_u64_based_column_values(SharedBytes bytes) {
  const CodecType codec = QUORLIN_TRY(read_codec_type(bytes.as_slice()));
  SharedBytes payload = bytes.slice(1, bytes.len());
  switch (codec) {
    case CodecType::Bitpacked:
      return std::make_shared<const BitpackedColumnValues<T>>(QUORLIN_TRY(open_bitpacked_values(std::move(payload))));
    case CodecType::Linear:
      return std::make_shared<const LinearColumnValues<T>>(QUORLIN_TRY(open_linear_values(std::move(payload))));
    case CodecType::BlockwiseLinear:
      return std::make_shared<const BlockwiseLinearColumnValues<T>>(
          QUORLIN_TRY(open_blockwise_linear_values(std::move(payload))));
  }
  return std::unexpected(IoError(IoErrorKind::InvalidData, "Failed to read codec type"));
}

}  // namespace quorlin
