// Records of a BIFF5 or BIFF8 workbook stream (the "Book" stream of an
// Excel 5.0 or 95 file, the "Workbook" stream of a later one): the workbook
// globals and the cells of each worksheet.
//
// Layout: a sequence of records {u16 type, u16 size, size bytes}; a
// substream runs from a BOF (0809: u16 version 0500 BIFF5 or 0600 BIFF8, u16
// kind 0005 globals, 0010 worksheet, 0020 chart, 0040 macro sheet) to its
// EOF (000A); a sheet is read in the globals' version, whatever its own BOF
// says (Excel 95 writes 0600 there). Records read:
//   globals  FILEPASS 002F (encrypted), BOUNDSHEET 0085 (u32 BOF offset, u8
//            state, u8 kind, short string name), SST 00FC (u32 total, u32
//            unique, strings, split over CONTINUE 003C records), FORMAT 041E
//            (u16 id, string; short in BIFF5), XF 00E0 (u16 font, u16 format
//            id), DATEMODE 0022, CODEPAGE 0042 (u16 code page of BIFF5's
//            strings, wherever it stands in the globals; 1252 without one)
//   sheets   cells start {u16 row, u16 column, u16 XF}: NUMBER 0203 (f64),
//            RK 027E (u32 RK), MULRK 00BD (XF, RK pairs, u16 last column),
//            LABELSST 00FD (u32 string index), LABEL 0204 / RSTRING 00D6
//            (string; RSTRING's runs after it are not read), BOOLERR 0205 (u8
//            value, u8 is-error), FORMULA 0006 (8-byte cached result; FFFF in
//            bytes 6-7 marks string 0, boolean 1, error 2, empty 3; a string
//            result follows in STRING 0207)
//   strings  BIFF8: u16 (short: u8) character count, u8 flags (01 UTF-16, 04
//            phonetic block with u32 size, 08 rich runs with u16 count),
//            characters, 4 bytes per run, the phonetic block. Characters cut
//            by a CONTINUE resume after one new flags byte.
//            BIFF5: u16 (short: u8) byte count, the bytes in the workbook's
//            code page, flowing over CONTINUE seams. BIFF5 has no shared
//            strings.
//
// Hostile input: every read is bounds-checked, counts are never trusted for
// allocation, and a damaged sheet fails alone. What is kept pays its place in
// memory and its text from a budget, so that records of a few bytes (an
// empty string is three) cannot build tables of hundreds of megabytes.
// No shared state; one BiffGlobals is read by one thread at a time (its code
// page converter).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code_page_text.h"
#include "tarnwick/indexing/extract_result.h"
#include "tarnwick/indexing/spreadsheet.h"

namespace tarnwick::detail {

// The shared strings: their texts end to end, and where each one ends. An
// entry costs its text and four bytes (its end; the table is sized before
// it is filled), a few bytes of the file each: the bound still refuses
// tables of millions of empty strings.
class BiffStrings {
 public:
  static constexpr uint64_t kEntryCost = sizeof(uint32_t);

  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // Where entry `i` starts in `text()`.
  uint32_t start(size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  const std::string& text() const { return text_; }

  // Appends one; the budget that paid for it keeps the text below 4 GiB.
  void push_back(std::string_view text) {
    text_ += text;
    ends_.push_back(static_cast<uint32_t>(text_.size()));
  }
  void reserve(size_t entries, size_t text_size) {
    text_.reserve(text_size);
    ends_.reserve(entries);
  }

 private:
  std::string text_;
  std::vector<uint32_t> ends_;
};

struct BiffNumber {
  double value = 0.0;
  uint16_t xf = 0;  // decides whether the number shows as a date
  friend bool operator==(const BiffNumber&, const BiffNumber&) = default;
};
struct BiffError {
  uint8_t code = 0;  // 00 #NULL!, 07 #DIV/0!, 0F #VALUE!, 17 #REF!, 1D #NAME?, 24 #NUM!, 2A #N/A, 2B #GETTING_DATA
  friend bool operator==(const BiffError&, const BiffError&) = default;
};
using BiffValue = std::variant<BiffNumber, std::string, bool, BiffError>;

struct BiffCell {
  uint32_t row = 0;
  uint32_t column = 0;
  BiffValue value;
};

struct BiffSheet {
  std::string name;
  uint32_t offset = 0;  // of its BOF in the stream
  uint8_t kind = 0;     // 0 worksheet, 1 macro sheet, 2 chart, 6 module
  // An earlier sheet has the same offset: its data is read once, for the
  // first.
  bool repeats = false;
};

struct BiffGlobals {
  std::vector<BiffSheet> sheets;  // workbook order
  BiffStrings strings;
  std::vector<uint16_t> xf_formats;  // format id per XF index
  std::vector<std::pair<uint16_t, std::string>> formats;  // format id, code
  bool date1904 = false;
  // BIFF5 only: the code page of its strings. BIFF8's are Unicode.
  std::optional<CodePageText> code_page;
  uint64_t cost = 0;  // what the tables above take in memory, in bytes
};

// Why a workbook stays unreadable, as an indexing run names it.
inline constexpr std::string_view kEncryptedWorkbook = "encrypted workbook";
inline constexpr std::string_view kOlderWorkbook = "workbook older than Excel 5.0";
inline constexpr std::string_view kDamagedWorkbook = "damaged workbook";

// Whether `bytes` begin with the BOF of an Excel 2.x to 4.0 sheet or
// workbook (0009, 0209 or 0409, or 0809 of a version before BIFF5's).
bool begins_older_than_biff5(std::span<const uint8_t> bytes);

// The globals substream at the start of the stream; a failure when it is
// older than BIFF5 (kOlderWorkbook), is encrypted and not `decrypted`
// (kEncryptedWorkbook; decrypt_workbook_stream undoes what it can), has no
// BOF of BIFF5 or BIFF8 (kDamagedWorkbook), or (beyond the bound) its
// tables (sheets, shared strings, formats, cell formats) would cost more
// than `max_cost` bytes. With `decrypted`, its FILEPASS record is passed
// over.
ExtractResult<BiffGlobals> read_biff_globals(std::span<const uint8_t> stream,
                                             uint64_t max_cost = extraction_limit(), bool decrypted = false);

// The non-empty cells of the sheet whose BOF stands at `offset`, ordered by
// row then column (the last record wins a position); a failure when no
// substream starts there, or (beyond the bound) its cells cost more than
// `max_cost` bytes: each its place in memory and its text. Shared strings
// let a small record stand for a long text, and a multiple-value record a
// few bytes for a cell; the bound keeps both from exhausting memory. A
// chart or module has no cells.
// With `walked`, every record walked (the sheet is walked twice: its cells
// are counted, then kept) pays its size, header included, from it, and a
// record it cannot pay for fails the sheet beyond the bound: sheets whose
// data overlap, each read in full, must not keep a reader walking for
// minutes.
ExtractResult<std::vector<BiffCell>> read_biff_sheet(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                     uint32_t offset, uint64_t max_cost = extraction_limit(),
                                                     ExtractionBudget* walked = nullptr);

// The cells of `read_biff_sheet`, each value made a cell of the shared
// model by `convert` as it is read (one made EmptyCell is left out), so that
// a sheet's cells are never held in two forms; each pays sizeof(SheetCell)
// and its text.
ExtractResult<SheetCells> read_biff_sheet_cells(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                uint32_t offset, uint64_t max_cost,
                                                const std::function<CellValue(BiffValue)>& convert,
                                                ExtractionBudget* walked = nullptr);

// A cell as the sheet's text needs it: where its text lies, in the shared
// strings' text or in the sheet's own. A cell of a shared string does not
// hold a copy of it.
struct BiffTextCell {
  uint32_t row = 0;
  uint32_t column = 0;
  uint32_t start = 0;
  uint32_t size : 31 = 0;
  uint32_t shared : 1 = 0;
};

struct BiffSheetText {
  std::string own;  // the text of the cells that are not shared strings
  std::vector<BiffTextCell> cells;  // ordered as read_biff_sheet's, none empty

  std::string_view text_of(const BiffTextCell& cell, const BiffStrings& strings) const {
    return std::string_view(cell.shared ? strings.text() : own).substr(cell.start, cell.size);
  }
};

// The cells of `read_biff_sheet` as text, `text_of` giving a value's (a
// shared string's is the table's own); each cell pays sizeof(BiffTextCell)
// and the text it adds to `own`, so that a sheet of shared strings costs a
// few bytes a cell.
ExtractResult<BiffSheetText> read_biff_sheet_text(std::span<const uint8_t> stream, const BiffGlobals& globals,
                                                  uint32_t offset, uint64_t max_cost,
                                                  const std::function<std::string(const BiffValue&)>& text_of,
                                                  ExtractionBudget* walked = nullptr);

}  // namespace tarnwick::detail
