// Reading side of the column index; layout in column_index_writer.h.
#include "quorlin/columnar/column_index.h"

#include "quorlin/columnar/codec.h"

namespace quorlin {

// Variant 0 is Empty. With rows, every row lacks a value, so it reads as Optional; with zero rows
// nothing is missing, so it reads as Full.
Cardinality ColumnIndex::cardinality() const {
  switch (value_.index()) {
    case 0:
      return std::get<Empty>(value_).num_rows > 0 ? Cardinality::Optional : Cardinality::Full;
    case 1:
      return Cardinality::Full;
    case 2:
      return Cardinality::Optional;
    default:
      return Cardinality::Multivalued;
  }
}

// Returns the half-open range of value positions for a row. Full maps row r to [r, r+1). Optional
// maps a present row to its rank among the non-null rows. Empty and absent rows give an empty
// range.
RowIdRange ColumnIndex::value_row_ids(uint32_t row) const {
  switch (value_.index()) {
    case 0:
      return {};
    case 1:
      return {row, row + 1};
    case 2: {
      const std::optional<uint32_t> position = std::get<OptionalIndex>(value_).rank_if_exists(row);
      if (!position) return {};
      return {*position, *position + 1};
    }
    default:
      return std::get<MultiValueIndex>(value_).range(row);
  }
}

// The first byte is the cardinality code and the remaining bytes form the body, matching what
// serialize_column_index writes.
IoResult<ColumnIndex> open_column_index(const SharedBytes& bytes) {
  if (bytes.is_empty()) {
    return std::unexpected(
        IoError(IoErrorKind::UnexpectedEof, "Failed to deserialize column index. Empty buffer."));
  }
  const std::optional<Cardinality> cardinality = cardinality_from_code(bytes.as_slice()[0]);
  if (!cardinality) return std::unexpected(IoError(IoErrorKind::InvalidData, "Invalid data"));
  const SharedBytes body = bytes.slice(1, bytes.len());
  switch (*cardinality) {
    case Cardinality::Full:
      // A Full index stores nothing after its code byte, so the body is ignored.
      return ColumnIndex::full();
    case Cardinality::Optional:
      return ColumnIndex::optional(QUORLIN_TRY(OptionalIndex::open(body)));
    case Cardinality::Multivalued:
      break;
  }
  // A multivalued body must begin with a known codec code; this is checked here so that a bad byte
  // yields InvalidData before the start offsets are opened.
  if (body.is_empty() || !codec_type_from_code(body.as_slice()[0])) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Failed to read codec type"));
  }
  // The start offsets are read back as u32 values.
  return ColumnIndex::multivalued(MultiValueIndex{QUORLIN_TRY(open_u64_based_column_values<uint32_t>(body))});
}

}  // namespace quorlin
