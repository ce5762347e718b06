// Text extraction of one document, chosen by its extension.
//
// `extract_text` runs on the indexing thread, one file at a time; it keeps
// no state (the test hook aside) and may be called from any thread. Every
// failure of a format's reader and every panic raised inside one becomes
// `Unreadable` for that file alone, and a document whose contents, tables or
// text would pass the extraction bound `TooLarge`; an allocation that fails
// while it runs, or an error of the system while the file is read, becomes
// `NotRead`. Only the failures of the PDF reader process and of the Word
// and .xls readers carry a reason out (see `reason`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/indexing/extract_result.h"
#include "tarnwick/indexing/pdf_text_process.h"

namespace tarnwick {

struct ExtractOutcome {
  // NotRead: the machine ran short of memory, the system could not read
  // the file (no descriptor left, permission denied, an I/O error), the PDF
  // reader process could not start, or the run was cancelled while it read:
  // this says nothing about the file; unlike Unreadable it is worth trying
  // again. TooLarge: reading the file would cost more than the extraction
  // bound.
  enum class Kind : uint8_t { Text, Unsupported, Unreadable, NotRead, TooLarge };
  Kind kind = Kind::Unsupported;
  std::string text;  // Text only: as the format's step produced it, untrimmed
  // Unreadable or NotRead: why, where the user should know it (a PDF beyond
  // a limit of the reader process, a reader that could not start, a .doc of
  // Word 2.0 or older or encrypted); else empty.
  std::string reason;

  static ExtractOutcome of_text(std::string text) { return {Kind::Text, std::move(text), {}}; }
  static ExtractOutcome unsupported() { return {Kind::Unsupported, {}, {}}; }
  static ExtractOutcome unreadable() { return {Kind::Unreadable, {}, {}}; }
  static ExtractOutcome not_read() { return {Kind::NotRead, {}, {}}; }
  static ExtractOutcome too_large() { return {Kind::TooLarge, {}, {}}; }
};

// What an indexing run lends to the extraction of its files: the PDF reader
// process it keeps for the run, and its cancellation, which stops a PDF
// being read, and a workbook between its sheets (the outcome is then
// NotRead). Both borrowed for the call.
struct ExtractContext {
  PdfTextProcess* pdf = nullptr;  // null: a reader for this call only
  std::function<bool()> cancelled;
};

// By the lowered extension of `path` (see `path_extension`):
//   "md", "txt"    the file's bytes, which must be valid UTF-8, unchanged
//   "htm", "html"  `html_to_text` of the file's UTF-8 text
//   "pdf"          the file, opened here, read by the PDF reader process
//                  (PdfTextProcess): a document beyond its limits, or on
//                  which it crashes, is Unreadable with the reason; one
//                  whose text passes the bound is TooLarge; a reader that
//                  cannot start gives NotRead
//   "doc"          `extract_doc`: Unreadable with the reader's reason
//   "xls"          `extract_spreadsheet`: Unreadable with the reader's reason
//   "docx"         `extract_docx`; "xlsx": `extract_spreadsheet`
// Any other extension, or none: Unsupported.
ExtractOutcome extract_text(const std::string& path, const ExtractContext& context = {});

// The text of the workbook at `path` (.xls or .xlsx, recognised by the
// file's first bytes, else by the extension). Only a workbook that cannot be
// opened, or whose text is beyond the bound, fails; sheets that cannot be
// read are left out, and `cancelled` ends the read between sheets (see
// `extract_workbook_text`).
ExtractResult<std::string> extract_spreadsheet(const std::string& path,
                                               const std::function<bool()>& cancelled = {});

// Installs a function that `extract_text` calls with the lowered extension
// right before a format's reader runs (null removes it), so that tests can
// make a reader panic. Not for concurrent use.
void set_reader_hook_for_test(void (*hook)(const std::string& extension));

// Opens the file at `path` for reading; what is read through it is the
// file as it was found, whatever its path names later. Errors: gone, or not
// a regular file (a FIFO or a device is never waited for): a failure;
// larger than the extraction bound: beyond the bound; denied, or any other
// error: of the system.
ExtractResult<OpenDocument> open_document(const std::string& path);

// The whole content of the file at `path` (opened as `open_document` does).
ExtractResult<std::string> read_whole_file(const std::string& path);

}  // namespace tarnwick
