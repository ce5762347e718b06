// Opening of whole columns; layouts in column.h.

#include "quorlin/columnar/column.h"
#include "quorlin/common/file_slice.h"

namespace quorlin {

namespace {

IoResult<uint32_t> trailing_length(const SharedBytes& bytes) {
  if (bytes.len() < 4) return std::unexpected(IoError(IoErrorKind::InvalidData, "Column too short"));
  const uint8_t* p = bytes.data() + bytes.len() - 4;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

namespace detail {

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
  TypedColumn<uint64_t> column = QUORLIN_TRY(open_typed_column<uint64_t>(bytes));
  return Column(column.index(), column.values());
}

IoResult<BytesColumn> open_bytes_column(const SharedBytes& bytes) {
  const uint32_t dictionary_len = QUORLIN_TRY(trailing_length(bytes));
  const size_t body_len = bytes.len() - 4;
  if (dictionary_len > body_len) {
    return std::unexpected(IoError(IoErrorKind::InvalidData, "Column dictionary length out of range"));
  }
  BytesDictionary dictionary = QUORLIN_TRY(BytesDictionary::open(FileSlice(bytes.slice(0, dictionary_len))));
  Column ordinals = QUORLIN_TRY(open_u64_column(bytes.slice(dictionary_len, body_len)));
  return BytesColumn{std::move(dictionary), std::move(ordinals)};
}

}  // namespace quorlin
