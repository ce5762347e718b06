// The workbook model shared by the .xlsx and .xls readers, and the step that
// turns a workbook into text.
//
// A reader opens a `Workbook`; `extract_workbook_text` lists its sheets in
// workbook order, reads each one's cells (a sheet that fails is skipped,
// and one refused for its size noted) and joins the text of every non-empty
// cell with single spaces.
// Readers deliver stored (cached) values; formulas are never evaluated.
// A Workbook is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

// The eight error values a cell can hold.
enum class CellError : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

struct EmptyCell {
  friend bool operator==(EmptyCell, EmptyCell) = default;
};
// A date, time or duration as a serial number of days from the workbook's
// epoch, the time of day as the fraction.
struct DateTimeSerial {
  double serial = 0.0;
  friend bool operator==(DateTimeSerial, DateTimeSerial) = default;
};
struct IsoDateTimeText {
  std::string text;
  friend bool operator==(const IsoDateTimeText&, const IsoDateTimeText&) = default;
};
struct IsoDurationText {
  std::string text;
  friend bool operator==(const IsoDurationText&, const IsoDurationText&) = default;
};

// One typed cell value: empty, integer, floating point, text, boolean,
// date-time serial, ISO date-time text, ISO duration text or error.
using CellValue = std::variant<EmptyCell, int64_t, double, std::string, bool, DateTimeSerial,
                               IsoDateTimeText, IsoDurationText, CellError>;

// One non-empty position of a sheet, zero-based.
struct SheetCell {
  uint32_t row = 0;
  uint32_t column = 0;
  CellValue value;
};

// The cells of one sheet in any order; positions not listed are empty.
// Sparse, so that a hostile sheet claiming a huge used area costs nothing.
using SheetCells = std::vector<SheetCell>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  // The sheet names in workbook order.
  virtual std::vector<std::string> sheet_names() const = 0;
  // The cells of the sheet called `name`, or a failure for a damaged or
  // unknown sheet.
  virtual ExtractResult<SheetCells> read_sheet(std::string_view name) = 0;
  // Appends the text of the sheet called `name` to `out` as
  // `extract_workbook_text` lays it out, stopping once `out` is longer than
  // `bound`; a failure, nothing appended, when the sheet cannot be read. By
  // default the cells of `read_sheet`; a reader may hold less at once.
  virtual ExtractResult<void> append_sheet_text(std::string_view name, std::string& out, uint64_t bound);
};

// Appends one cell's text to a workbook's text: nothing when it is empty,
// else one space (unless `out` is empty) and the text.
void append_cell_text(std::string& out, std::string_view text);

// The sheet of `sheets` (each with a `name`) called `name`, or null. Sheets
// are asked for in workbook order, so the search starts after the last one
// found (`cursor`) and wraps: reading them all costs linear time however
// many there are, and a name given twice finds each of its sheets in turn.
template <class Sheet>
const Sheet* find_sheet(const std::vector<Sheet>& sheets, std::string_view name, size_t& cursor) {
  for (size_t i = 0; i < sheets.size(); ++i) {
    const size_t at = (cursor + i) % sheets.size();
    if (sheets[at].name == name) {
      cursor = at + 1;
      return &sheets[at];
    }
  }
  return nullptr;
}

// The text of one cell value; empty for an empty cell.
//   integer: decimal; floating point and date-time serial: shortest
//   round-trip digits in positional notation, no fraction when integral,
//   "-0", "NaN", "inf", "-inf"; text kinds unchanged; "true"/"false";
//   errors as the sheet shows them: "#DIV/0!", "#N/A", "#NAME?", "#NULL!",
//   "#NUM!", "#REF!", "#VALUE!", "#GETTING_DATA".
std::string cell_text(const CellValue& value);

// The text of a 64-bit float as `cell_text` writes it.
std::string float_text(double value);

// The text of a workbook: every sheet in order, each sheet's cells row by
// row from the top and left to right, non-empty cell texts joined by one
// space. Sheets that fail to read are skipped. Fails beyond the bound
// (`beyond_bound`) when the text passes the extraction bound (reading stops
// there), or when sheets were refused for their size and the others gave
// no text: such a workbook is too large to read, not one without text.
ExtractResult<std::string> extract_workbook_text(Workbook& workbook);

// Opens the .xlsx workbook in `bytes` (copied). Fails when the bytes are
// not a ZIP package with a readable "xl/workbook.xml". Parts are parsed as
// they inflate; the window of the part being parsed, the tables and every
// cell read (its place in memory and any text of its own) are paid from
// `budget` bytes, and a sheet's given back once its text is written; a
// sheet that would overdraw it fails to read. The bytes inflated in all
// are bounded by four times `budget`.
ExtractResult<std::unique_ptr<Workbook>> read_xlsx_workbook(std::string_view bytes,
                                                            uint64_t budget = extraction_limit());

// `read_xlsx_workbook` of a file's whole content, taken over rather than
// copied: a large package is never held twice.
ExtractResult<std::unique_ptr<Workbook>> read_xlsx_workbook_file(std::string bytes);

// Whether the built-in number format `id` shows a date or time (ids 14 to
// 22, 27 to 36, 45 to 47, 50 to 58).
bool is_builtin_date_format(uint32_t id);

// Whether the number format code shows a date or time: outside quoted text,
// escaped characters and bracketed sections (colours, conditions; elapsed
// time [h], [m], [s] does count), it holds one of the letters d, m, y, h, s
// (either case). Only the first section (before ';') is considered.
bool is_date_format_code(std::string_view code);

}  // namespace tarnwick
