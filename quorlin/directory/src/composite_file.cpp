// Composite file writer and reader. Layout:
//
//   | sub-files | VInt n | n x { VInt offset delta, u32 field, VInt idx } | u32 T |
#include "quorlin/directory/composite_file.h"

#include <algorithm>

#include <fmt/format.h>

#include "quorlin/common/binary.h"
#include "quorlin/common/panic.h"
#include "quorlin/common/vint.h"

namespace quorlin {
namespace {

IoError invalid_data(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

// One decoded table row: the sub-file's address and its absolute start in the body, rebuilt by
// summing the stored deltas.
struct TableEntry {
  FileAddr addr;
  uint64_t offset;
};

// Entries in table order. Offsets are checked against `table_start`, so a
// damaged table can never produce a slice outside the body.
IoResult<std::vector<TableEntry>> read_table(std::span<const uint8_t> table, uint64_t table_start) {
  // read_vint and read_u32_le take bytes off the front of `table`, so each later read sees the
  // next field.
  const uint64_t n = QUORLIN_TRY(read_vint(table));
  std::vector<TableEntry> entries;
  // n is untrusted: each entry takes at least 6 bytes, so the table bounds it.
  entries.reserve(std::min<uint64_t>(n, table.size() / 6));
  // Running start of the current entry: each stored delta counts from the previous entry's start,
  // so starts never decrease in table order.
  uint64_t offset = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t delta = QUORLIN_TRY(read_vint(table));
    const std::optional<uint32_t> field = read_u32_le(table);
    if (!field) return std::unexpected(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    const uint64_t idx = QUORLIN_TRY(read_vint(table));
    // Written as a subtraction so the sum cannot overflow; offset never exceeds table_start, so it
    // cannot underflow either. Example: table_start 100, offset 90, delta 15 gives 15 > 10 and is
    // refused.
    if (delta > table_start - offset) {
      return std::unexpected(invalid_data(fmt::format(
          "Composite file corrupted: sub-file {} starts past the table start ({}).", i, table_start)));
    }
    offset += delta;
    // A zero delta is accepted, so two entries may share a start and a sub-file may be empty.
    entries.push_back({FileAddr{*field, idx}, offset});
  }
  return entries;
}

}  // namespace

// Counts only what the handle reports as taken, which may be fewer than bytes.size().
IoResult<size_t> CountingWriter::write(std::span<const uint8_t> bytes) {
  const size_t count = QUORLIN_TRY(handle_.write(bytes));
  written_ += count;
  return count;
}

// Counts the full size only after success; on an error written_ is left as it was.
IoResult<void> CountingWriter::write_all(std::span<const uint8_t> bytes) {
  QUORLIN_TRY(handle_.write_all(bytes));
  written_ += bytes.size();
  return {};
}

// A sub-file's start is the byte count at this call, and its end is the next sub-file's start (or
// the table), so each field's bytes must be written before the next begin_field. The same field
// and idx given twice stops at the assertion.
TerminatingWrite& CompositeWrite::begin_field(uint32_t field, uint64_t idx) {
  const FileAddr file_addr{field, idx};
  QUORLIN_ASSERT_MSG(std::ranges::none_of(offsets_, [&](const auto& el) { return el.first == file_addr; }),
                     "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
  // written_bytes only grows, so offsets_ stays in non-decreasing order and close() never stores a
  // negative delta.
  offsets_.emplace_back(file_addr, writer_.written_bytes());
  return writer_;
}

// Shorthand for idx 0, written and flushed in one call.
IoResult<void> CompositeWrite::write_field(uint32_t field, std::span<const uint8_t> bytes) {
  TerminatingWrite& writer = begin_field(field, 0);
  QUORLIN_TRY(writer.write_all(bytes));
  return writer.flush();
}

// Consumes the writer; the body ends here, so `start` is also where the table begins.
IoResult<void> CompositeWrite::close() && {
  const uint64_t start = writer_.written_bytes();
  std::vector<uint8_t> table;
  write_vint(offsets_.size(), table);
  uint64_t previous = 0;
  for (const auto& [addr, offset] : offsets_) {
    // Example: sub-files at 0 and 40 store deltas 0 and 40, which read_table sums back to 0 and
    // 40.
    write_vint(offset - previous, table);
    append_u32_le(table, addr.field);
    write_vint(addr.idx, table);
    previous = offset;
  }
  QUORLIN_TRY(writer_.write_all(table));
  std::vector<uint8_t> table_len;
  // The length covers the table alone, not these 4 bytes, matching open(), which steps back 4 and
  // then table_len.
  append_u32_le(table_len, static_cast<uint32_t>(writer_.written_bytes() - start));
  QUORLIN_TRY(writer_.write_all(table_len));
  // Termination follows the length, so the trailing u32 is the last byte written.
  return writer_.terminate();
}

IoResult<CompositeFile> CompositeFile::open(const FileSlice& body) {
  const size_t len = body.len();
  if (len < 4) {
    return std::unexpected(IoError(
        IoErrorKind::UnexpectedEof,
        fmt::format("Composite file corrupted: the file is smaller than its table length (len={}).", len)));
  }
  // The last 4 bytes hold the table length; len >= 4 was checked, so len - 4 cannot wrap.
  const SharedBytes len_bytes = QUORLIN_TRY(body.read_bytes(len - 4, len));
  const uint32_t table_len = load_u32_le(len_bytes.data());
  if (table_len > len - 4) {
    return std::unexpected(invalid_data(fmt::format(
        "Composite file corrupted: the table length {} exceeds the file (len={}).", table_len, len)));
  }
  // Example: len 100 and table_len 20 give a table at 76..96 and a body at 0..76.
  const size_t table_start = len - 4 - table_len;
  const SharedBytes table = QUORLIN_TRY(body.read_bytes(table_start, len - 4));
  const std::vector<TableEntry> entries = QUORLIN_TRY(read_table(table.as_slice(), table_start));

  CompositeFile file;
  file.offsets_.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each sub-file ends where the next entry starts and the last ends at the table; starts never
    // decrease, so end >= start.
    const size_t end = i + 1 < entries.size() ? entries[i + 1].offset : table_start;
    // insert_or_assign: an address given twice keeps its last range.
    file.offsets_.insert_or_assign(entries[i].addr, Range{entries[i].offset, end});
  }
  // The body excludes the table, so the stored offsets index data_ directly.
  file.data_ = body.prefix(table_start);
  return file;
}

std::optional<FileSlice> CompositeFile::open_read_with_idx(uint32_t field, uint64_t idx) const {
  const auto it = offsets_.find(FileAddr{field, idx});
  if (it == offsets_.end()) return std::nullopt;
  // An address never written yields nullopt rather than an error.
  return data_.slice(it->second.start, it->second.end);
}

}  // namespace quorlin
