// Opening of whole columns; layouts in column.h.

#include "quorlin/columnar/column.h"
#include "quorlin/common/file_slice.h"

namespace quorlin {

namespace {

// Reads the column's last 4 bytes as a little-endian u32; inputs shorter than 4 bytes are
// rejected.
IoResult<uint32_t> trailing_length(const SharedBytes& bytes) {
  if (bytes.len() < 4) return std::unexpected(IoError(IoErrorKind::InvalidData, "Column too short"));
  const uint8_t* p = bytes.data() + bytes.len() - 4;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

namespace detail {

// The layout is [index | values | u32 index length]. Example: 100 bytes with a trailer of 20 give
// the index as bytes 0..20 and the values as bytes 20..96.
IoResult<U64MappedParts> split_u64_mapped_column(const SharedBytes& bytes) {
  const uint32_t index_len = QUORLIN_TRY(trailing_length(bytes));
  const size_t body_len = bytes.len() - 4;
  if (index_len > body_len) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Column index length out of range"));
  }
  return U64MappedParts{bytes.slice(0, index_len), bytes.slice(index_len, body_len)};
}

}  // namespace detail

IoResult<Column> open_u64_column(const SharedBytes& bytes) {
  const detail::U64MappedParts parts = QUORLIN_TRY(detail::split_u64_mapped_column(bytes));
  ColumnIndex index = QUORLIN_TRY(open_column_index(parts.index));
  std::shared_ptr<const ColumnValues<uint64_t>> values =
      QUORLIN_TRY(open_u64_based_column_values<uint64_t>(parts.values));
  return Column(std::move(index), std::move(values));
}

IoResult<TypedColumn<Ipv6Addr>> open_ip_addr_column(const SharedBytes& bytes) {
  const detail::U64MappedParts parts = QUORLIN_TRY(detail::split_u64_mapped_column(bytes));
  ColumnIndex index = QUORLIN_TRY(open_column_index(parts.index));
  std::span<const uint8_t> cursor = parts.values.as_slice();
  // The header is parsed only to learn its length, which is the number of bytes the cursor
  // consumed; the compact-space values start right after it.
  QUORLIN_TRY(U128Header::deserialize(cursor));
  const size_t header_len = parts.values.len() - cursor.size();
  std::shared_ptr<const CompactSpaceReader> values =
      QUORLIN_TRY(open_compact_space_values(parts.values.slice(header_len, parts.values.len())));
  return TypedColumn<Ipv6Addr>(std::move(index), std::move(values));
}

// The layout is [dictionary | u64 ordinal column | u32 dictionary length], and the ordinal section
// is itself a complete u64 column with its own trailer.
IoResult<BytesColumn> open_bytes_column(const SharedBytes& bytes) {
  const uint32_t dictionary_len = QUORLIN_TRY(trailing_length(bytes));
  const size_t body_len = bytes.len() - 4;
  if (dictionary_len > body_len) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Column dictionary length out of range"));
  }
  BytesDictionary dictionary = QUORLIN_TRY(BytesDictionary::open(FileSlice(bytes.slice(0, dictionary_len))));
  IoResult<Column> ordinals = open_u64_column(bytes.slice(dictionary_len, body_len));
  if (!ordinals) return std::unexpected(std::move(ordinals).error());
  return BytesColumn{std::move(dictionary), std::move(*ordinals)};
}

IoResult<Column> open_column_as_u64(ColumnType type, const SharedBytes& bytes) {
  switch (type) {
    case ColumnType::Bytes:
    case ColumnType::Str:
      // Bytes and Str columns are exposed as their dictionary ordinals, and the dictionary itself
      // is dropped.
      return QUORLIN_TRY(open_bytes_column(bytes)).ordinals;
    case ColumnType::IpAddr: {
      TypedColumn<Ipv6Addr> column = QUORLIN_TRY(open_ip_addr_column(bytes));
      auto reader = std::static_pointer_cast<const CompactSpaceReader>(column.values());
      // IP columns are exposed as their compact-space codes rather than the decoded addresses.
      return Column(column.index(), std::make_shared<const CompactCodeView>(std::move(reader)));
    }
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64:
    case ColumnType::Bool:
    case ColumnType::DateTime:
      break;
  }
  // The remaining types are stored directly as a u64 column.
  return open_u64_column(bytes);
}

}  // namespace quorlin
