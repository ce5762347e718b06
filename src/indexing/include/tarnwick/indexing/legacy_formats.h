// Readers of the formats that do not go through ZIP and XML: PDF (through a
// process of its own), Word 6.0 to 2003 .doc and BIFF5 or BIFF8 .xls workbooks.
//
// Each takes the whole file's bytes, which must outlive the call only (a
// Workbook keeps its own copy of what it needs). Bad input gives a failure,
// never a crash. Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tarnwick/indexing/extract_result.h"
#include "tarnwick/indexing/spreadsheet.h"

namespace tarnwick {

// The plain text of every page of a PDF, as UTF-8, read by a reader process
// started for this call (see PdfTextProcess). A document that needs a
// password, that cannot be parsed or that passes the reader's limits fails.
ExtractResult<std::string> extract_pdf(std::span<const uint8_t> bytes);

// The plain text of a Word 6.0, 95 or 97-2003 document (an OLE2 compound
// file with a "WordDocument" stream), as UTF-8. Not a compound file, no Word
// stream, a file of Word 2.0 or older, an encrypted document, or damaged
// structures: failure, whose reason is a short text for the user.
ExtractResult<std::string> extract_doc(std::span<const uint8_t> bytes);

// Opens a BIFF8 or BIFF5 workbook (an OLE2 compound file with a "Workbook"
// stream, or an Excel 5.0 or 95 one with a "Book" stream).
ExtractResult<std::unique_ptr<Workbook>> read_xls_workbook(std::span<const uint8_t> bytes);

// The same over the file's bytes, taken over and released as soon as the
// workbook stream is drawn from them, so that the two are never held while
// the tables are parsed.
ExtractResult<std::unique_ptr<Workbook>> read_xls_workbook_file(std::string bytes);

}  // namespace tarnwick
