// The record walk shared by the BIFF readers and the workbook decryption:
// records {u16 type, u16 size, size bytes}, the types and BOF fields both
// need. Layout table in biff_reader.h. Plain values; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cfb_bytes.h"
#include "tarnwick/indexing/extract_result.h"

namespace tarnwick::detail {

inline constexpr uint16_t kBof = 0x0809;
inline constexpr uint16_t kEof = 0x000A;
inline constexpr uint16_t kFilePass = 0x002F;
inline constexpr uint16_t kBoundSheet = 0x0085;
inline constexpr uint16_t kContinue = 0x003C;

inline constexpr uint16_t kBiff5 = 0x0500;
inline constexpr uint16_t kBiff8 = 0x0600;
inline constexpr uint16_t kGlobalsKind = 0x0005;

struct Record {
  uint16_t type = 0;
  size_t offset = 0;  // of the header
  std::span<const uint8_t> data;
};

// Walks the records from an offset; a record cut by the end of the stream
// ends the walk. With `walked`, each record pays its size from it first; a
// record it cannot pay for ends the walk too (`beyond_bound`).
class RecordWalker {
 public:
  RecordWalker(std::span<const uint8_t> stream, size_t offset, ExtractionBudget* walked = nullptr)
      : stream_(stream), pos_(offset), walked_(walked) {}

  std::optional<Record> next() {
    if (pos_ > stream_.size() || stream_.size() - pos_ < 4) return std::nullopt;
    Record record;
    record.offset = pos_;
    record.type = load_u16(stream_.data() + pos_);
    size_t size = load_u16(stream_.data() + pos_ + 2);
    if (stream_.size() - pos_ - 4 < size) return std::nullopt;
    if (walked_ != nullptr && !walked_->pay(4 + size)) {
      beyond_bound_ = true;
      return std::nullopt;
    }
    record.data = stream_.subspan(pos_ + 4, size);
    pos_ += 4 + size;
    return record;
  }

  // Whether the walk ended because `walked` could not pay for a record.
  bool beyond_bound() const { return beyond_bound_; }

  // Appends the CONTINUE records that follow to `parts`, consumed, each
  // paying its place; false when the budget cannot pay for them (a record
  // of four bytes would otherwise cost sixteen). They are counted first, so
  // that the list holds no spare room.
  bool continues(std::vector<std::span<const uint8_t>>& parts, ExtractionBudget& budget) {
    size_t count = 0;
    for (size_t at = pos_; at <= stream_.size() && stream_.size() - at >= 4 && load_u16(stream_.data() + at) == kContinue;
         at += 4 + load_u16(stream_.data() + at + 2)) {
      ++count;
    }
    if (!budget.pay(count * sizeof(parts[0]))) return false;
    parts.reserve(parts.size() + count);
    for (; count > 0; --count) {
      auto record = next();
      if (!record) break;
      parts.push_back(record->data);
    }
    return true;
  }

 private:
  std::span<const uint8_t> stream_;
  size_t pos_;
  ExtractionBudget* walked_;
  bool beyond_bound_ = false;
};

struct Bof {
  uint16_t version = 0;
  uint16_t kind = 0;
};

inline std::optional<Bof> read_bof(const Record& record) {
  if (record.type != kBof || record.data.size() < 4) return std::nullopt;
  return Bof{load_u16(record.data.data()), load_u16(record.data.data() + 2)};
}

}  // namespace tarnwick::detail
