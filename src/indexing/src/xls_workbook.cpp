// read_xls_workbook: a BIFF5 or BIFF8 workbook behind the shared Workbook model.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "biff_decrypt.h"
#include "biff_reader.h"
#include "cfb_reader.h"
#include "tarnwick/indexing/legacy_formats.h"

namespace tarnwick {
namespace {

CellValue error_value(uint8_t code) {
  switch (code) {
    case 0x00: return CellError::Null;
    case 0x07: return CellError::Div0;
    case 0x0F: return CellError::Value;
    case 0x17: return CellError::Ref;
    case 0x1D: return CellError::Name;
    case 0x24: return CellError::Num;
    case 0x2A: return CellError::NA;
    case 0x2B: return CellError::GettingData;
    default: return EmptyCell{};
  }
}

class XlsWorkbook final : public Workbook {
 public:
  // The bytes of the records walked in all, as a multiple of the bound.
  // Each sheet is walked twice, and no sheet's data lies beyond the file:
  // an ordinary workbook walks at most twice its size.
  static constexpr uint64_t kWalkPerBound = 4;

  XlsWorkbook(std::vector<uint8_t> stream, detail::BiffGlobals globals, uint64_t sheet_bound)
      : stream_(std::move(stream)),
        globals_(std::move(globals)),
        // The kind of each XF is held beside the tables, out of a sheet's
        // share.
        sheet_bound_(sheet_bound - std::min<uint64_t>(sheet_bound, globals_.xf_formats.size())),
        walked_(extraction_limit() > UINT64_MAX / kWalkPerBound ? UINT64_MAX : extraction_limit() * kWalkPerBound) {
    // A FORMAT record overrides the built-in meaning of its id; of several
    // with one id, the first holds. Their kinds are settled once: a scan of
    // the formats for each XF grows with the product of their counts (11 s
    // for a 16 MB file of 64,000 formats and 640,000 XFs).
    std::vector<std::optional<NumberFormatKind>> custom(size_t{UINT16_MAX} + 1);
    for (auto format = globals_.formats.rbegin(); format != globals_.formats.rend(); ++format)
      custom[format->first] = number_format_kind(format->second);
    xf_kinds_.reserve(globals_.xf_formats.size());
    for (uint16_t format : globals_.xf_formats)
      xf_kinds_.push_back(custom[format].value_or(builtin_number_format_kind(format)));
  }

  std::vector<std::string> sheet_names() const override {
    std::vector<std::string> names;
    names.reserve(globals_.sheets.size());
    for (const auto& sheet : globals_.sheets) names.push_back(sheet.name);
    return names;
  }

  // A sheet that repeats the data of an earlier one has no cells of its
  // own: thousands of entries may name one sheet.
  ExtractResult<SheetCells> read_sheet(std::string_view name) override {
    const detail::BiffSheet* sheet = find_sheet(globals_.sheets, name, next_lookup_);
    if (sheet == nullptr) return extract_failure("no sheet of that name");
    if (sheet->repeats) return SheetCells{};
    auto cells = detail::read_biff_sheet_cells(
        stream_, globals_, sheet->offset, sheet_bound_,
        [this](detail::BiffValue biff) { return value_of(std::move(biff)); }, &walked_);
    return cells;
  }

  // A cell of a shared string holds its place in the table, not a copy: a
  // sheet of distinct strings costs its text once.
  ExtractResult<void> append_sheet_text(std::string_view name, std::string& out, uint64_t bound) override {
    const detail::BiffSheet* sheet = find_sheet(globals_.sheets, name, next_lookup_);
    if (sheet == nullptr) return extract_failure("no sheet of that name");
    if (sheet->repeats) return {};
    auto text_of = [this](const detail::BiffValue& biff) { return cell_text(value_of(biff)); };
    auto text = detail::read_biff_sheet_text(stream_, globals_, sheet->offset, sheet_bound_, text_of, &walked_);
    if (!text) return std::unexpected(std::move(text).error());
    for (const detail::BiffTextCell& cell : text->cells) {
      append_cell_text(out, text->text_of(cell, globals_.strings));
      if (out.size() > bound) break;
    }
    return {};
  }

 private:
  CellValue value_of(detail::BiffValue biff) const {
    return std::visit(
        [this](auto& v) -> CellValue {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, detail::BiffNumber>) {
            return number_cell(v.value, v.xf < xf_kinds_.size() ? xf_kinds_[v.xf] : NumberFormatKind::Number,
                               globals_.date1904);
          } else if constexpr (std::is_same_v<T, detail::BiffError>) {
            return error_value(v.code);
          } else {
            return std::move(v);
          }
        },
        biff);
  }

  std::vector<uint8_t> stream_;
  size_t next_lookup_ = 0;  // find_sheet's cursor
  detail::BiffGlobals globals_;
  std::vector<NumberFormatKind> xf_kinds_;  // per XF index
  // What the cells of one sheet may cost: the bound less the tables, which
  // stay. A sheet's cells are gone before the next is read (the workbook's
  // text, which keeps their text, has its own bound).
  uint64_t sheet_bound_;
  // The records the sheets may still walk, never given back: sheets whose
  // data overlap are each walked in full.
  ExtractionBudget walked_;
};

}  // namespace

namespace {

// The failures name what the user can tell of the file: encrypted, older
// than Excel 5.0 (whose files are a bare BIFF stream), or else damaged.
ExtractResult<std::vector<uint8_t>> workbook_stream(std::span<const uint8_t> bytes) {
  auto compound = detail::CompoundFile::open(bytes);
  if (!compound)
    return extract_failure(
        std::string(detail::begins_older_than_biff5(bytes) ? detail::kOlderWorkbook : detail::kDamagedWorkbook));
  // Excel 97 and later write "Workbook", Excel 5.0 and 95 "Book"; a file
  // saved for both keeps the later one in "Workbook". Which BIFF a stream
  // holds is told by its BOF, not by its name: some writers put BIFF8 in
  // "Book".
  const char* name = compound->has_entry("Workbook") ? "Workbook" : "Book";
  auto stream = compound->read_stream(name);
  if (!stream) return extract_failure(std::string(detail::kDamagedWorkbook));
  return std::move(*stream);
}

ExtractResult<std::unique_ptr<Workbook>> open_stream(std::vector<uint8_t> stream) {
  // The bound holds what is parsed from the stream at once: the tables of
  // the globals, then the cells of one sheet. The stream is not charged: no
  // larger than the file (the container gives no stream more bytes than it
  // holds), it takes the place of the file's bytes.
  ExtractionBudget budget(extraction_limit());
  // Decrypted in place: the readers need no cipher of their own.
  auto decrypted = detail::decrypt_workbook_stream(stream);
  if (!decrypted) return std::unexpected(std::move(decrypted).error());
  auto globals = detail::read_biff_globals(stream, budget.left(), *decrypted);
  if (!globals) return std::unexpected(std::move(globals).error());
  if (!budget.pay(globals->cost)) return bound_failure("tables beyond the size cap");
  return std::make_unique<XlsWorkbook>(std::move(stream), std::move(*globals), budget.left());
}

}  // namespace

ExtractResult<std::unique_ptr<Workbook>> read_xls_workbook(std::span<const uint8_t> bytes) {
  auto stream = workbook_stream(bytes);
  if (!stream) return std::unexpected(std::move(stream).error());
  return open_stream(std::move(*stream));
}

ExtractResult<std::unique_ptr<Workbook>> read_xls_workbook_file(std::string bytes) {
  auto stream = workbook_stream({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  std::string().swap(bytes);
  if (!stream) return std::unexpected(std::move(stream).error());
  return open_stream(std::move(*stream));
}

}  // namespace tarnwick
