// Columnar file reading: see columnar_reader.h for the layout.
#include "quorlin/columnar/columnar_reader.h"

#include <fmt/format.h>

#include "quorlin/columnar/columnar_format.h"
#include "quorlin/common/binary.h"
#include "quorlin/common/utf8.h"

namespace quorlin {
namespace {

IoError invalid_data(std::string text) { return IoError(IoErrorKind::InvalidData, std::move(text)); }

// The type of a directory key, from its last byte.
IoResult<ColumnType> key_type(std::span<const uint8_t> key) {
  // A directory key ends in its type code byte, so an empty key has no type and is rejected.
  if (key.empty()) return std::unexpected(invalid_data("Empty column name."));
  const std::optional<ColumnType> type = column_type_from_code(key.back());
  if (!type) return std::unexpected(invalid_data(fmt::format("Unknown column code `{}`", key.back())));
  return *type;
}

}  // namespace

IoResult<std::shared_ptr<const ColumnarReader>> ColumnarReader::open(const FileSlice& body) {
  const size_t len = body.len();
  // The footer is read as ColumnarSerializer::finish writes it: a u64 directory length, a u32 row
  // count and a u64 magic at offset 12.
  if (len < kColumnarFooterLen) return std::unexpected(invalid_data("Columnar file shorter than its footer"));
  const size_t footer_start = len - kColumnarFooterLen;
  const SharedBytes footer = QUORLIN_TRY(body.read_bytes(footer_start, len));
  if (load_u64_le(footer.data() + 12) != kColumnarVersionAndMagic) {
    return std::unexpected(invalid_data("Invalid data"));
  }
  const uint64_t directory_len = load_u64_le(footer.data());
  const uint32_t num_rows = load_u32_le(footer.data() + 8);
  // The directory sits just before the footer and the column data fills everything before it. For
  // example, with len 1000, a 20-byte footer and a 100-byte directory, the data is [0, 880) and
  // the directory is [880, 980).
  if (directory_len > footer_start) {
    return std::unexpected(invalid_data("Columnar directory longer than the file"));
  }
  const size_t data_len = footer_start - static_cast<size_t>(directory_len);
  Directory directory = QUORLIN_TRY(Directory::open(body.slice(data_len, footer_start)));
  return std::make_shared<const ColumnarReader>(Passkey(), std::move(directory), body.slice(0, data_len), num_rows);
}

IoResult<ColumnHandle> ColumnarReader::handle(std::span<const uint8_t> key, const ByteRange& range) const {
  const ColumnType type = QUORLIN_TRY(key_type(key));
  // A directory entry naming bytes outside the column data is refused before it is sliced.
  if (range.start > range.end || range.end > column_data_.len()) {
    return std::unexpected(invalid_data("Column range outside the column data"));
  }
  return ColumnHandle(column_data_.slice(static_cast<size_t>(range.start), static_cast<size_t>(range.end)), type);
}

IoResult<std::vector<ColumnHandle>> ColumnarReader::find_columns(std::string_view name) const {
  // Keys are the name, a 0 byte, then the type code. The range [name+0, name+1) therefore holds
  // every type of exactly this name; for example, "a" matches "a\0" followed by any code but not
  // "ab".
  std::vector<uint8_t> start_key(name.begin(), name.end());
  std::vector<uint8_t> end_key = start_key;
  start_key.push_back(0);
  end_key.push_back(1);
  auto stream = QUORLIN_TRY(directory_.range().ge(start_key).lt(end_key).into_stream());
  std::vector<ColumnHandle> handles;
  while (QUORLIN_TRY(stream.advance())) handles.push_back(QUORLIN_TRY(handle(stream.key(), stream.value())));
  return handles;
}

IoResult<std::vector<std::pair<std::string, ColumnHandle>>> ColumnarReader::list_columns() const {
  auto stream = QUORLIN_TRY(directory_.stream());
  std::vector<std::pair<std::string, ColumnHandle>> columns;
  while (QUORLIN_TRY(stream.advance())) {
    const std::span<const uint8_t> key = stream.key();
    ColumnHandle column = QUORLIN_TRY(handle(key, stream.value()));
    // handle already rejected an empty key, so this catches a one-byte key. The name drops the 0
    // separator and the type code, and invalid UTF-8 is replaced.
    if (key.size() < 2) return std::unexpected(invalid_data("Column key shorter than two bytes"));
    columns.emplace_back(utf8_lossy(key.first(key.size() - 2)), std::move(column));
  }
  return columns;
}

}  // namespace quorlin
