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
#include <functional>
#include <memory>
#include <optional>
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
// epoch, the time of day as the fraction. A date reads as its calendar date;
// a duration (a number shown as a time of day or as elapsed time) reads as
// its number.
struct DateTimeSerial {
  double serial = 0.0;
  // The workbook counts from 1904-01-01 (serial 0), not from 1900-01-01
  // (serial 1).
  bool date1904 = false;
  bool duration = false;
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
//   integer: decimal; floating point: shortest round-trip digits in
//   positional notation, no fraction when integral, "-0", "NaN", "inf",
//   "-inf"; a date: `serial_date_text`, or its number as a floating point
//   when it names no day; a duration: its number; an ISO date-time text
//   naming a day ("2023-11-02T14:30:00", "2023-11-02T00:00:00Z") as
//   `serial_date_text` writes that day and time ("2023-11-02 14:30:00",
//   "2023-11-02"; a zone changes nothing), any other text kind unchanged;
//   "true"/"false";
//   errors as the sheet shows them: "#DIV/0!", "#N/A", "#NAME?", "#NULL!",
//   "#NUM!", "#REF!", "#VALUE!", "#GETTING_DATA".
std::string cell_text(const CellValue& value);

// The text of a 64-bit float as `cell_text` writes it.
std::string float_text(double value);

// The date of a serial number in ISO form, "2024-03-15", followed by the
// time of day when it is not midnight, "1964-03-23 01:00:00", rounded to
// the second as a sheet shows it. In the 1900 system serial 1 is
// 1900-01-01 and, as in Excel, which counts 1900 as a leap year, serial 60
// is 1900-02-29 and later serials are one day ahead of a plain count
// (61 is 1900-03-01). In the 1904 system serial 0 is 1904-01-01. None for a
// serial that names no day: not a number, negative, below serial 1 in the
// 1900 system, or past 9999-12-31.
std::optional<std::string> serial_date_text(double serial, bool date1904);

// The text of a workbook: every sheet in order, each sheet's cells row by
// row from the top and left to right, non-empty cell texts joined by one
// space. Sheets that fail to read are skipped. Fails beyond the bound
// (`beyond_bound`) when the text passes the extraction bound (reading stops
// there), or when sheets were refused for their size and the others gave
// no text: such a workbook is too large to read, not one without text.
// `cancelled` (when given) is asked before each sheet; once it says yes the
// read ends, failed as of the system (`of_system`): the file was not read,
// whatever it holds.
ExtractResult<std::string> extract_workbook_text(Workbook& workbook, const std::function<bool()>& cancelled = {});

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

// What a number format shows a number as: a plain number, a date (with or
// without its time), or a duration: a time of day or elapsed time alone.
enum class NumberFormatKind : uint8_t { Number, Date, Duration };

// The kind of the built-in number format `id`: dates 14 to 17, 22, 27 to
// 31, 34 to 36 and 50 to 58; durations 18 to 21 (times of day), 32 and 33
// (times of day in East Asian forms) and 45 to 47 (minutes and seconds,
// elapsed hours); the others numbers. Ids 27 to 36 and 50 to 58 show as
// the locale has them: 34 and 35 are dates in Japanese and Korean, times in
// Chinese.
NumberFormatKind builtin_number_format_kind(uint32_t id);

// The kind of a number format code, from its first section (before ';'),
// leaving out quoted text, escaped characters and bracketed sections
// (colours, conditions, locales) but for elapsed time ([h], [mm], [ss]):
// a duration when it counts elapsed time or holds only parts of a time of
// day (h, s, AM/PM, and an m that follows h or comes before s, which is
// minutes); a date when it holds d, y or an m of months; else a number.
// Letters are taken in either case.
NumberFormatKind number_format_kind(std::string_view code);

// The value of a number that a cell stores, shown by a format of `kind` in
// a workbook of the 1904 system or not: a float, or a date-time serial.
CellValue number_cell(double number, NumberFormatKind kind, bool date1904);

}  // namespace tarnwick
